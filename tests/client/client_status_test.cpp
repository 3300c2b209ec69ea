// Why the library has no answers: trl_server_status for each cause (not
// initialised, TMPDIR unset or too long, no server at the path, permission
// denied, a refused server, a lost server), connected, the cut of the line,
// and that it logs nothing and may be asked from any thread.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "client/client_fixture.h"
#include "client/foreign_server.h"
#include "support/temp_dir.h"

namespace trl::test {
namespace {

// The status and its line.
struct Status {
    int code;
    std::string why;
};

Status status() {
    char why[256];
    std::memset(why, 'x', sizeof why);
    const int code = trl_server_status(why, sizeof why);
    return {code, why};
}

TEST(ServerStatus, NotInitialised) {
    const Status s = status();
    EXPECT_EQ(s.code, -1);
    EXPECT_EQ(s.why, "library not initialised");
    EXPECT_EQ(trl_server_status(nullptr, 0), -1);
}

class StatusAway : public ClientTest {
protected:
    StatusAway() : ClientTest(false) {}
};

TEST_F(StatusAway, TmpdirUnsetOrTooLong) {
    const std::string longest = "/tmp/" + std::string(82, 'a'), too_long = longest + "a";
    ASSERT_EQ(longest.size(), 87u);
    struct Case {
        const char *tmpdir;  // nullptr: unset
        std::string why;
    } cases[] = {
        {nullptr, "TMPDIR is not set"},
        {too_long.c_str(), "TMPDIR is too long (88 characters, at most 87)"},
    };
    for (const Case &c : cases) {
        if (c.tmpdir == nullptr)
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", c.tmpdir, 1);
        ASSERT_EQ(init(), -1);
        const Status s = status();
        EXPECT_EQ(s.code, 1) << c.why;
        EXPECT_EQ(s.why, c.why);
    }
    // 87 characters are taken: the library starts and tries to connect.
    ::setenv("TMPDIR", longest.c_str(), 1);
    ASSERT_EQ(init(), 0);
    const Status s = status();
    EXPECT_EQ(s.code, 1);
    EXPECT_EQ(s.why, "cannot connect to " + longest + "/tr/.trserv: No such file or directory");
}

TEST_F(StatusAway, NoServerAtThePathThenConnectedThenLost) {
    log_.clear();
    ASSERT_EQ(init(), 0);
    const std::string path = server_->socket_path();
    Status s = status();
    EXPECT_EQ(s.code, 1);
    EXPECT_EQ(s.why, "cannot connect to " + path + ": No such file or directory");
    EXPECT_EQ(log_.lines().size(), 0u) << "trl_init without a server logs nothing, and neither does the status";

    ASSERT_TRUE(server_->listen());
    advance(1);
    ASSERT_TRUE(pump_until([&] { return connected(); }));
    s = status();
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(s.why, "connected to " + path);

    server_->stop_listening();
    server_->close_connection();
    wait_disconnected();
    s = status();
    EXPECT_EQ(s.code, 1);
    EXPECT_EQ(s.why, "lost the connection to " + path);
    advance(1);  // the reconnect finds no server
    s = status();
    EXPECT_EQ(s.code, 1);
    EXPECT_EQ(s.why, "cannot connect to " + path + ": No such file or directory");
    EXPECT_EQ(log_.lines().size(), 0u);
}

TEST_F(StatusAway, RefusedServerUntilOurOwnIsBack) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
    ForeignServer foreign;
    ASSERT_TRUE(foreign.start(server_->socket_path(), kOtherUid));
    ASSERT_EQ(init(), 0);
    ASSERT_TRUE(pump_until([&] { return status().why.rfind("refused", 0) == 0; }));
    Status s = status();
    EXPECT_EQ(s.code, 1);
    EXPECT_EQ(s.why, "refused server, uid " + std::to_string(kOtherUid));
    // The reason stays while the refused server keeps answering the reconnects.
    EXPECT_EQ(foreign.received(), 0);
    foreign.stop();
    ASSERT_TRUE(server_->listen());
    advance(1);
    ASSERT_TRUE(pump_until([&] { return connected(); }));
    EXPECT_EQ(status().code, 0);
}

// The line is cut to the room given and always terminated; no room, no write.
TEST_F(StatusAway, TheLineIsCutToTheRoomAndTerminated) {
    ASSERT_EQ(init(), 0);
    const std::string whole = status().why;
    ASSERT_GT(whole.size(), 10u);
    for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{10}, whole.size(), whole.size() + 1}) {
        char buf[300];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(trl_server_status(buf, size), 1) << size;
        EXPECT_EQ(std::string(buf), whole.substr(0, size - 1)) << size;
        EXPECT_EQ(buf[size], 'x') << "wrote past the room of " << size;
    }
    char untouched = 'x';
    EXPECT_EQ(trl_server_status(&untouched, 0), 1);
    EXPECT_EQ(untouched, 'x');
    EXPECT_EQ(trl_server_status(nullptr, 0), 1);
}

// Asked from another thread while the connection comes and goes.
TEST_F(StatusAway, AnyThreadMayAsk) {
    ASSERT_EQ(init(), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread asker([&] {
        while (!stop) {
            char why[64];
            const int code = trl_server_status(why, sizeof why);
            if (code < 0 || code > 1 || std::strlen(why) >= sizeof why) bad.fetch_add(1);
        }
    });
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(server_->listen());
        advance(1);
        ASSERT_TRUE(pump_until([&] { return connected(); }));
        server_->stop_listening();
        server_->close_connection();
        wait_disconnected();
    }
    stop = true;
    asker.join();
    EXPECT_EQ(bad.load(), 0);
}

// Permission denied: a client of another user (nobody) cannot enter the
// server's directory, which is root's and mode 0700. The client runs in a
// child forked before any thread of this test exists, and reports its status.
TEST(ServerStatusOtherUser, PermissionDenied) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the client as another user";
    const TempDir scratch("trl-status-");
    ASSERT_TRUE(scratch.ok());
    const std::string dir = scratch.path(), tr = dir + "/tr", path = tr + "/.trserv";
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tr.c_str(), 0700), 0);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);

    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        const uid_t nobody = 65534;
        if (syscall(SYS_setgroups, 0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
        ::setenv("TMPDIR", dir.c_str(), 1);
        ::setenv("ZT_LOG", "off", 1);
        zt_thread_master *master = zt_thread_master_create();
        if (master == nullptr || trl_init("other-user", master) != 0) _exit(3);
        char why[200];
        const int code = trl_server_status(why, sizeof why);
        const std::string line = std::to_string(code) + " " + why;
        if (write(report[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
        _exit(0);
    }
    close(report[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    close(report[0]);
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
    EXPECT_EQ(got, "1 cannot connect to " + path + ": Permission denied");
    close(listener);
}

}  // namespace
}  // namespace trl::test
