// The library talks only to a server of its own user or of root: a socket
// at the server's path that another user listens on is refused before
// anything is sent, and the connection ends as a lost one (reconnect in one
// second, bindings flagged).
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "client/client_fixture.h"

namespace trl::test {
namespace {

// An unused uid: no account needed.
constexpr uid_t kOtherUid = 64998;

// A server process that listens on `path` as another user, accepts one
// connection and reports through a pipe how many bytes it received on it
// before the library ended it.
class ForeignServer {
public:
    ~ForeignServer() { stop(); }

    bool start(const std::string &path, uid_t uid) {
        int ready[2], report[2];
        if (pipe(ready) != 0 || pipe(report) != 0) return false;
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) serve(path, uid, ready[1], report[1]);
        close(ready[1]);
        close(report[1]);
        report_fd_ = report[0];
        char ok = 0;
        const bool listening = read(ready[0], &ok, 1) == 1 && ok == 1;
        close(ready[0]);
        return listening;
    }
    // Bytes the server received, or -1 when it reported nothing.
    long received() {
        long n = -1;
        if (read(report_fd_, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) return -1;
        return n;
    }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (report_fd_ >= 0) close(report_fd_);
        report_fd_ = -1;
    }

private:
    // In the child: only plain system calls (the parent has threads). The
    // socket is bound while still root, in the root-only directory, and
    // listened on as the other user: that is whose credentials a peer sees.
    [[noreturn]] static void serve(const std::string &path, uid_t uid, int ready, int report) {
        char ok = 0;
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        unlink(path.c_str());
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
            syscall(SYS_setgroups, 0, nullptr) == 0 && syscall(SYS_setresgid, uid, uid, uid) == 0 &&
            syscall(SYS_setresuid, uid, uid, uid) == 0 && listen(fd, 8) == 0)
            ok = 1;
        if (write(ready, &ok, 1) != 1 || ok == 0) _exit(1);
        int conn = accept(fd, nullptr, nullptr);
        long total = 0;
        char buf[512];
        for (ssize_t n; conn >= 0 && (n = read(conn, buf, sizeof buf)) > 0;) total += n;
        if (write(report, &total, sizeof total) != static_cast<ssize_t>(sizeof total)) _exit(1);
        _exit(0);
    }

    pid_t pid_ = -1;
    int report_fd_ = -1;
};

class PeerTest : public ClientTest {
protected:
    PeerTest() : ClientTest(false) {}
};

TEST_F(PeerTest, ServerOfAnotherUserIsRefusedAndOwnServerIsAccepted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
    ForeignServer foreign;
    ASSERT_TRUE(foreign.start(server_->socket_path(), kOtherUid));

    ASSERT_EQ(init(), 0);
    {
        // A binding made before the connection comes up is flagged when it fails.
        LibraryLock lock;
        ASSERT_NE(trl_add_apply_info("kept", &g_trl_top.apply_list), nullptr);
    }
    const std::string refused = "[TRL]:Refused server, uid " + std::to_string(kOtherUid) + ".\n";
    ASSERT_TRUE(pump_until([&] { return log_.count(refused) == 1; }));
    EXPECT_FALSE(connected());
    EXPECT_EQ(foreign.received(), 0) << "the client info went to the refused server";
    EXPECT_TRUE(client()->reconnect_task.scheduled);
    EXPECT_EQ(flagged_entries(), 1);
    EXPECT_EQ(g_trl_top.resend_count, 1u);
    pump_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(connected());
    EXPECT_EQ(log_.count(refused), 1);

    // The server of our own user, one second later: accepted, told who we
    // are, and given the flagged binding.
    foreign.stop();
    ASSERT_TRUE(server_->listen());
    advance(1);
    ASSERT_TRUE(wait_messages(2));
    EXPECT_TRUE(connected());
    std::vector<ReceivedMessage> got = server_->messages();
    EXPECT_EQ(got[0].header.type, TR_MSG_CLIENT_INFO);
    EXPECT_EQ(got[1].header.type, TR_MSG_BIND_TIME_RANGE);
    EXPECT_STREQ(got[1].time_range.name, "kept");
    EXPECT_EQ(g_trl_top.resend_count, 0u);
    EXPECT_EQ(log_.count_prefix("[TRL]:Refused server"), 1);
}

}  // namespace
}  // namespace trl::test
