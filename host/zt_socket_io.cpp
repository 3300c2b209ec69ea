// Host stand-in of the platform socket helpers: whole-buffer reads and writes
// that retry on EINTR and partial transfers and give up after one bounded
// wait, so a peer that stalls mid-message cannot hold a thread (and whatever
// lock it holds) for long. Writes never raise SIGPIPE.
#include "zt_message_client.h"

#include "monotonic_clock.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

constexpr int kDefaultBoundMs = 3000;
std::atomic<int> io_bound_ms{kDefaultBoundMs};

using trl::common::monotonic_ms;

// Waits for `events` on fd until the deadline: true when worth retrying the
// transfer, false with errno set (ETIMEDOUT once the deadline has passed).
bool wait_ready(int fd, short events, int64_t deadline) {
    for (;;) {
        const int64_t left = deadline - monotonic_ms();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, static_cast<int>(left));
        if (n > 0) return true;  // ready, hung up or in error: the transfer tells which
        if (n < 0 && errno != EINTR) return false;
    }
}

bool bad_args(const void *buf, int count) {
    if (count < 0 || (count > 0 && buf == nullptr)) {
        errno = EINVAL;
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

int readn(int fd, void *buf, int count) {
    if (bad_args(buf, count)) return -1;
    auto *p = static_cast<unsigned char *>(buf);
    const int64_t deadline = monotonic_ms() + io_bound_ms.load(std::memory_order_relaxed);
    int got = 0;
    while (got < count) {
        const ssize_t n = recv(fd, p + got, static_cast<size_t>(count - got), MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<int>(n);
            continue;
        }
        if (n == 0) return 0;  // end of stream: what was read is no whole message
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (!wait_ready(fd, POLLIN, deadline)) return -1;
    }
    return count;
}

int writen(int fd, const void *buf, int count) {
    if (bad_args(buf, count)) return -1;
    const auto *p = static_cast<const unsigned char *>(buf);
    const int64_t deadline = monotonic_ms() + io_bound_ms.load(std::memory_order_relaxed);
    int put = 0;
    while (put < count) {
        const ssize_t n = send(fd, p + put, static_cast<size_t>(count - put), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            put += static_cast<int>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_ready(fd, POLLOUT, deadline))
            return put > 0 ? put : -1;
    }
    return count;
}

int pal_sock_set_unix_err_no_recv(int fd) {
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return -1;
    const int ms = io_bound_ms.load(std::memory_order_relaxed);
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return -1;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return -1;
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return -1;
    return 0;
}

int zt_socket_set_io_bound_ms(int ms) {
    return io_bound_ms.exchange(ms > 0 ? ms : kDefaultBoundMs, std::memory_order_relaxed);
}

}  // extern "C"
