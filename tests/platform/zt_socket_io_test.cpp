// Socket helpers: whole transfers across partial reads and writes and
// signals, end of stream, the bounded wait on a stalled peer, no SIGPIPE, and
// the socket call made on connection.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "zt_message_client.h"

namespace {

// Exercises readn, writen and the socket setup call over connected AF_UNIX stream pairs, each test
// owning its pair and closing one end where it needs an end of stream or a broken pipe. Transfers
// larger than the socket buffer, or interrupted by signals, run one side on a second thread, and
// its result comes back through an atomic read after the join. The I/O bound is a setting shared
// by the tests, so those that shorten it put the previous value back.
struct Pair {
    int fd[2] = {-1, -1};
    Pair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd)); }
    ~Pair() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    // Marking the slot -1 keeps the destructor from closing the number again, when it might
    // already belong to another descriptor.
    void close_end(int i) {
        close(fd[i]);
        fd[i] = -1;
    }
};

std::vector<unsigned char> pattern(size_t n) {
    std::vector<unsigned char> v(n);
    // 131 is odd, so the bytes pass through all 256 values before repeating (7, 138, 13, ...); a
    // lost or shifted piece then shows up in the comparison unless the shift is a multiple of 256.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 131 + 7);
    return v;
}

TEST(SocketIo, WholeBuffersAcrossPartialTransfers) {
    Pair p;
    const auto sent = pattern(1 << 20);  // far beyond the socket buffer
    std::atomic<int> wrote{0};
    // Needs its own thread: writen can't finish until the other end drains the buffer, so calling
    // it before readn on one thread would stall.
    std::thread writer([&] { wrote = writen(p.fd[0], sent.data(), static_cast<int>(sent.size())); });
    std::vector<unsigned char> got(sent.size());
    EXPECT_EQ(static_cast<int>(got.size()), readn(p.fd[1], got.data(), static_cast<int>(got.size())));
    writer.join();
    EXPECT_EQ(static_cast<int>(sent.size()), wrote.load());
    EXPECT_EQ(sent, got);
}

TEST(SocketIo, ReadnReturnsZeroAtEndOfStreamNeverAShortCount) {
    Pair p;
    ASSERT_EQ(5, writen(p.fd[0], "12345", 5));
    p.close_end(0);
    char buf[10];
    // The five bytes are consumed although the result is 0, so a caller can't tell a cut message
    // from a clean end; the next call finds nothing left.
    EXPECT_EQ(0, readn(p.fd[1], buf, 10)) << "5 of 10 bytes then the end";
    EXPECT_EQ(0, readn(p.fd[1], buf, 1));
}

TEST(SocketIo, ArgumentsAndBadDescriptors) {
    char buf[4];
    Pair p;
    errno = 0;
    EXPECT_EQ(-1, readn(p.fd[1], nullptr, 4));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(-1, writen(p.fd[0], buf, -1));
    EXPECT_EQ(0, readn(p.fd[1], buf, 0));
    EXPECT_EQ(-1, readn(-1, buf, 4));
    EXPECT_EQ(-1, writen(-1, buf, 4));
}

TEST(SocketIo, WritenToAClosedPeerFailsWithoutASignal) {
    std::signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would end this test's process
    Pair p;
    p.close_end(1);
    errno = 0;
    EXPECT_EQ(-1, writen(p.fd[0], "data", 4));
    EXPECT_EQ(EPIPE, errno);
}

// Does nothing, but must be installed: the default action of SIGUSR1 would end the process, and an
// ignored signal would not interrupt the wait.
void on_usr1(int) {}

TEST(SocketIo, SignalsDuringTheWaitAreRetried) {
    struct sigaction sa {};
    sa.sa_handler = on_usr1;  // no SA_RESTART: waits return EINTR
    sigemptyset(&sa.sa_mask);
    struct sigaction old {};
    ASSERT_EQ(0, sigaction(SIGUSR1, &sa, &old));
    Pair p;
    std::atomic<int> got{0};
    std::atomic<bool> started{false};
    char buf[8];
    std::thread reader([&] {
        started = true;
        got = readn(p.fd[1], buf, 8);
    });
    while (!started) std::this_thread::yield();
    // Signals go out about 10 ms apart. Three bytes follow the third one, so the last two can land
    // while readn holds 3 of 8 bytes, and a retry must continue at that offset instead of starting
    // over.
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pthread_kill(reader.native_handle(), SIGUSR1);
        if (i == 2) {
            ASSERT_EQ(3, writen(p.fd[0], "abc", 3));
        }
    }
    ASSERT_EQ(5, writen(p.fd[0], "defgh", 5));
    reader.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(8, got.load());
    EXPECT_EQ(0, std::memcmp(buf, "abcdefgh", 8));
}

// The one test that really waits: the bound itself, set short.
TEST(SocketIo, StalledPeerMakesReadnAndWritenFailWithinTheBound) {
    const int previous = zt_socket_set_io_bound_ms(500);
    Pair p;
    using clock = std::chrono::steady_clock;

    // Some data is already there, so it is the wait for the remaining five bytes that has to time
    // out.
    ASSERT_EQ(3, writen(p.fd[0], "abc", 3));  // 3 of 8 bytes, then silence
    char buf[8];
    auto t0 = clock::now();
    errno = 0;
    EXPECT_EQ(-1, readn(p.fd[1], buf, 8));
    EXPECT_EQ(ETIMEDOUT, errno);
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - t0).count();
    EXPECT_GE(waited, 450);
    EXPECT_LT(waited, 2500);

    // A peer that never reads: the write stops at the bound, short.
    const auto big = pattern(8 << 20);
    t0 = clock::now();
    errno = 0;
    // Nobody reads the 8 MiB, so the buffer fills and writen has to give up; the check accepts any
    // result other than the full size.
    const int put = writen(p.fd[0], big.data(), static_cast<int>(big.size()));
    EXPECT_NE(static_cast<int>(big.size()), put);
    EXPECT_EQ(ETIMEDOUT, errno);
    waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - t0).count();
    EXPECT_GE(waited, 450);
    EXPECT_LT(waited, 2500);

    // The setter returns the value it replaces, so restoring the old bound also confirms that 500
    // was in force.
    EXPECT_EQ(500, zt_socket_set_io_bound_ms(previous));
}

TEST(SocketIo, SocketCallOnConnectionBoundsBlockingIoAndSetsCloseOnExec) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));  // without close-on-exec
    const int previous = zt_socket_set_io_bound_ms(1500);
    EXPECT_EQ(0, pal_sock_set_unix_err_no_recv(sv[0]));
    // Restored before the options are read back: the socket keeps the 1500 ms it was given during
    // the call, seen below as 1 s plus 500000 µs.
    zt_socket_set_io_bound_ms(previous);
    EXPECT_NE(0, fcntl(sv[0], F_GETFD) & FD_CLOEXEC);
    timeval tv{};
    socklen_t len = sizeof tv;
    ASSERT_EQ(0, getsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &tv, &len));
    EXPECT_EQ(1, tv.tv_sec);
    EXPECT_EQ(500000, tv.tv_usec);
    close(sv[0]);
    close(sv[1]);

    int pipefd[2];
    // A pipe end is a valid descriptor but no socket, which separates ENOTSOCK from the plain bad
    // descriptor tried last.
    ASSERT_EQ(0, pipe2(pipefd, O_CLOEXEC));
    errno = 0;
    EXPECT_EQ(-1, pal_sock_set_unix_err_no_recv(pipefd[0]));
    EXPECT_EQ(ENOTSOCK, errno);
    close(pipefd[0]);
    close(pipefd[1]);
    EXPECT_EQ(-1, pal_sock_set_unix_err_no_recv(-1));
}

}  // namespace
