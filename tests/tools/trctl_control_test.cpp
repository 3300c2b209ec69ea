// trctl's control exchange on a socket pair: the answer of a server that has
// already closed the connection is read and shown, not lost to the broken pipe.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "trctl_control.h"

namespace {

TEST(TrctlControl, ReadsTheRefusalOfAServerThatClosedBeforeTheRequest) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    static const char kRefused[] = "error: permission denied\n";
    ASSERT_EQ(write(sv[1], kRefused, sizeof kRefused - 1), static_cast<ssize_t>(sizeof kRefused - 1));
    close(sv[1]);
    // Without MSG_NOSIGNAL the send would kill the test with SIGPIPE.
    const trl::tools::ControlAnswer a = trl::tools::control_exchange(sv[0], "reload\n", 2000);
    close(sv[0]);
    EXPECT_EQ(a.send_errno, EPIPE) << "the send did not fail: the case is not shown";
    EXPECT_EQ(a.reply, kRefused);
    EXPECT_FALSE(a.timed_out);
}

TEST(TrctlControl, SendsTheRequestAndReadsUntilTheServerCloses) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const std::string big(200000, 'x');   // more than one socket buffer: several sends
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(sv[0]);
        std::string got;
        char buf[4096];
        while (got.size() < big.size() + 1) {
            const ssize_t n = read(sv[1], buf, sizeof buf);
            if (n <= 0) _exit(1);
            got.append(buf, static_cast<std::size_t>(n));
        }
        const std::string answer = got == big + "\n" ? "ok: part one\nand two\n" : "fail: garbled\n";
        (void)!write(sv[1], answer.data(), answer.size());
        _exit(0);
    }
    close(sv[1]);
    const trl::tools::ControlAnswer a = trl::tools::control_exchange(sv[0], big + "\n", 5000);
    close(sv[0]);
    EXPECT_EQ(a.send_errno, 0);
    EXPECT_EQ(a.reply, "ok: part one\nand two\n");
    int status = 0;
    waitpid(child, &status, 0);
}

TEST(TrctlControl, SaysWhenNoAnswerComes) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const trl::tools::ControlAnswer a = trl::tools::control_exchange(sv[0], "clients\n", 50);
    EXPECT_TRUE(a.timed_out);
    close(sv[0]);
    close(sv[1]);
}

}  // namespace
