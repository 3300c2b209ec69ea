// trserv's readiness notice, received on a real datagram socket: a path
// name, an abstract name ('@'), and the values of NOTIFY_SOCKET that must
// send nothing.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "trserv_notify.h"

namespace {

volatile sig_atomic_t g_alarm_fired = 0;
void on_alarm(int) { g_alarm_fired = 1; }

class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.ok());
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        unsetenv("NOTIFY_SOCKET");
        if (fd_ >= 0) close(fd_);
        if (!path_.empty()) unlink(path_.c_str());
    }

    // Binds the receiving socket to a file in the private directory.
    void bind_path(const std::string &name) {
        path_ = dir_ + "/" + name;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(path_.size(), sizeof addr.sun_path);
        std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
        ASSERT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << std::strerror(errno);
    }

    // Binds the receiving socket to an abstract name (without its '@').
    void bind_abstract(const std::string &name) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        ASSERT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&addr), len), 0) << std::strerror(errno);
    }

    // The datagram waiting on the socket, or "" when none is. A datagram on
    // a local socket is queued before sendto returns: nothing to wait for.
    std::string received() {
        char buf[64];
        const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }

    trl::test::TempDir tmp_{"trserv-notify."};
    const std::string dir_ = tmp_.path();
    std::string path_;
    int fd_ = -1;
};

TEST_F(NotifyTest, SendsReadyToAPathName) {
    bind_path("notify");
    setenv("NOTIFY_SOCKET", path_.c_str(), 1);
    trserv_notify_ready();
    EXPECT_EQ(received(), "READY=1");
    EXPECT_EQ(received(), "") << "one notice, not more";
}

TEST_F(NotifyTest, SendsReadyToAnAbstractName) {
    // Unique per process: abstract names are shared by the whole network
    // namespace.
    const std::string name = "trserv-notify-test-" + std::to_string(getpid());
    bind_abstract(name);
    setenv("NOTIFY_SOCKET", ("@" + name).c_str(), 1);
    trserv_notify_ready();
    EXPECT_EQ(received(), "READY=1");
}

// An abstract name's length is part of it: the notice must not reach a
// socket whose name merely starts with the one given.
TEST_F(NotifyTest, AbstractNameIsNotTheSameAsItsPrefix) {
    const std::string name = "trserv-notify-test-long-" + std::to_string(getpid());
    bind_abstract(name);
    setenv("NOTIFY_SOCKET", ("@" + name.substr(0, name.size() - 1)).c_str(), 1);
    trserv_notify_ready();
    EXPECT_EQ(received(), "");
}

TEST_F(NotifyTest, SendsNothingWithoutAUsableSocketName) {
    bind_path("notify");
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    struct Case {
        const char *what;
        const char *value;   // nullptr: unset
    };
    const Case cases[] = {
        {"unset", nullptr},
        {"empty", ""},
        {"relative name of the bound socket", "notify"},
        {"missing socket", "/nonexistent/notify"},
    };
    for (const Case &c : cases) {
        if (c.value == nullptr) {
            unsetenv("NOTIFY_SOCKET");
        } else {
            setenv("NOTIFY_SOCKET", c.value, 1);
        }
        trserv_notify_ready();
        EXPECT_EQ(received(), "") << c.what;
    }
    const std::string too_long = "/" + std::string(sizeof(sockaddr_un::sun_path), 'x');
    setenv("NOTIFY_SOCKET", too_long.c_str(), 1);
    trserv_notify_ready();   // must not write past the address
    EXPECT_EQ(received(), "");
}

// A receiver that does not read: its queue is full, and the notice is lost
// at once with the reason, rather than block the server in sendto. The
// alarm only ends a wait that would otherwise last for ever.
TEST_F(NotifyTest, AFullQueueLosesTheNoticeWithoutWaiting) {
    bind_path("notify");
    const int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sender, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    int queued = 0;
    while (sendto(sender, "x", 1, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 1) ++queued;
    ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
    ASSERT_GT(queued, 0);
    close(sender);

    struct sigaction sa {};
    sa.sa_handler = on_alarm;   // no SA_RESTART: a blocked sendto returns
    sigaction(SIGALRM, &sa, nullptr);
    g_alarm_fired = 0;
    setenv("NOTIFY_SOCKET", path_.c_str(), 1);
    alarm(5);
    const std::string why = trserv_notify_ready();
    alarm(0);
    signal(SIGALRM, SIG_DFL);
    EXPECT_FALSE(g_alarm_fired) << "sendto waited for the receiver";
    EXPECT_EQ(why, path_ + ": " + std::strerror(EAGAIN));
    // What was queued is all there is.
    for (int i = 0; i < queued; ++i) EXPECT_EQ(received(), "x");
    EXPECT_EQ(received(), "");
}

TEST_F(NotifyTest, SaysNothingWhenSentOrNotAskedFor) {
    bind_path("notify");
    setenv("NOTIFY_SOCKET", path_.c_str(), 1);
    EXPECT_EQ(trserv_notify_ready(), "");
    unsetenv("NOTIFY_SOCKET");
    EXPECT_EQ(trserv_notify_ready(), "");
    setenv("NOTIFY_SOCKET", "/nonexistent/notify", 1);
    EXPECT_EQ(trserv_notify_ready(), std::string("/nonexistent/notify: ") + std::strerror(ENOENT));
}

}  // namespace

namespace {

// Several fields go as one datagram, byte for byte.
TEST_F(NotifyTest, SendsSeveralFieldsAsOneNotice) {
    bind_path("notify");
    setenv("NOTIFY_SOCKET", path_.c_str(), 1);
    EXPECT_EQ(trserv_notify("READY=1\nSTATUS=serving 2 time ranges from /s, 1 client"), "");
    EXPECT_EQ(received(), "READY=1\nSTATUS=serving 2 time ranges from /s, 1 client");
    EXPECT_EQ(received(), "");
}

}  // namespace
