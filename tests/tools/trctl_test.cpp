// trctl as an operator runs it: its answers and exit codes for schedule
// files, and its commands through a running server's control socket.
#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "trserv_harness.h"

using trl::test::RawClient;
using trl::test::ServerProcess;
using trl::test::TempDir;

namespace {

struct ToolRun {
    int status = -1;
    std::string output;   // stdout and stderr
};

// `prefix` runs it through another command (setpriv, to act as another user).
// A trctl that blocks is killed after 20 seconds (status 124).
ToolRun trctl(const std::string &args, const std::string &prefix = "") {
    ToolRun r;
    const std::string cmd = "timeout 20 " + prefix + std::string(TRCTL_PATH) + " " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

constexpr const char kSchedule[] =
    "time-range office\n"
    "  periodic weekdays 08:00 to 17:30\n"
    "time-range night\n"
    "  periodic daily 22:00 to 06:00\n";

class Trctl : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("schedule", kSchedule);
        file = dir.path() + "/schedule";
    }
    TempDir dir;
    std::string file;
};

TEST_F(Trctl, CheckPassesAGoodFileAndNamesTheBadLine) {
    ToolRun r = trctl("check " + file);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, file + ": ok, 2 time ranges, 3 periods\n");
    dir.write("bad", "time-range a\n  periodic mon 08:00 to 17:00\n  absolute start 25:00 1 May 2026\n");
    r = trctl("check " + dir.path() + "/bad");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, dir.path() + "/bad:3: bad time '25:00' after start: expected HH:MM from 00:00 to 23:59\n");
    r = trctl("check " + dir.path() + "/missing");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("missing: cannot read: No such file or directory"), std::string::npos) << r.output;
}

TEST_F(Trctl, EvalAnswersInsideOrOutsideWithItsExitCode) {
    struct Case {
        const char *args;
        int status;
        const char *output;
    } cases[] = {
        // 4 January 2027 is a Monday.
        {"office 2027-01-04 08:00", 0, "office at 2027-01-04 08:00: inside\n"},
        {"office 2027-01-04 17:31", 1, "office at 2027-01-04 17:31: outside\n"},
        {"office 2027-01-09 12:00", 1, "office at 2027-01-09 12:00: outside\n"},
        {"night 2027-01-09 05:59", 0, "night at 2027-01-09 05:59: inside\n"},
        {"night 2027-01-09 06:01", 1, "night at 2027-01-09 06:01: outside\n"},
        {"nothing 2027-01-09 06:01", 2, ""},
        {"office 2027-02-30 08:00", 2, "trctl: expected a date and time as YYYY-MM-DD HH:MM\n"},
        {"office 2027-01-04 8h00", 2, "trctl: expected a date and time as YYYY-MM-DD HH:MM\n"},
        // The hour may have one digit, as in a schedule file; the minutes not.
        {"office 2027-01-04 8:00", 0, "office at 2027-01-04 08:00: inside\n"},
        {"office 2027-01-04 8:0", 2, "trctl: expected a date and time as YYYY-MM-DD HH:MM\n"},
        {"office 2027-01-04", 2, ""},
    };
    for (const Case &c : cases) {
        const ToolRun r = trctl("eval " + file + " " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.output;
        if (*c.output) {
            EXPECT_EQ(r.output, c.output) << c.args;
        }
    }
    // Without a moment: now, either way, but a real answer.
    const ToolRun now = trctl("eval " + file + " night");
    EXPECT_TRUE(now.status == 0 || now.status == 1) << now.output;
}

TEST_F(Trctl, WeekDrawsSevenDaysOfHalfHours) {
    const ToolRun r = trctl("week " + file + " night 2027-01-06");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Mon 2027-01-04 ############+...............................####\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Sun 2027-01-10 ############+...............................####\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(trctl("week " + file + " none").status, 2);
}

TEST_F(Trctl, UsageAndHelp) {
    EXPECT_EQ(trctl("").status, 2);
    EXPECT_EQ(trctl("frobnicate").status, 2);
    EXPECT_EQ(trctl("--help").status, 0);
    for (const char *cmd : {"clients", "show", "debug", "reload", "check", "eval", "week"}) {
        const ToolRun r = trctl(std::string(cmd) + " --help");
        EXPECT_EQ(r.status, 0) << cmd;
        EXPECT_EQ(r.output.rfind(std::string("usage: trctl ") + cmd, 0), 0u) << r.output;
    }
    EXPECT_EQ(trctl("show someone tables").status, 2);
    EXPECT_EQ(trctl("debug someone msg maybe").status, 2);
    EXPECT_EQ(trctl("check").status, 2);
}

TEST_F(Trctl, WithoutAServerControlCommandsFailWithTwo) {
    const ToolRun r = trctl("clients");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("cannot connect to " + dir.path() + "/tr/.trctl"), std::string::npos) << r.output;
}

TEST_F(Trctl, ControlCommandsThroughTheServer) {
    ServerProcess server(dir);
    ASSERT_TRUE(server.start()) << server.log();
    RawClient c;
    ASSERT_TRUE(c.connect(server.server_path()));
    const std::string me = std::to_string(getpid());
    ASSERT_TRUE(c.send_info("demo", static_cast<uint32_t>(getpid())));
    ASSERT_TRUE(c.send_bind("office"));
    trl::test::Message m;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(c.read(m));

    ToolRun r = trctl("clients");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "ok: 1 client\npid " + me + " name demo flags 0 bindings 1: office\n");
    r = trctl("show demo table");
    EXPECT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(c.read(m));
    EXPECT_EQ(m.type, TR_MSG_LIB_SHOW);
    r = trctl("debug " + me + " both on");
    EXPECT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(c.read(m));
    EXPECT_EQ(m.type, TR_MSG_LIB_DEBUG);
    EXPECT_EQ(m.debug_type, 2u);
    EXPECT_EQ(m.op, 1u);
    r = trctl("show nobody stat");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "fail: no client with the name or pid 'nobody'\n");

    r = trctl("reload");
    EXPECT_EQ(r.status, 0) << r.output;
    dir.write("schedule", "time-range office\n  periodic mon 08:00\n");
    r = trctl("reload");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.rfind("fail: " + file + ":2: expected 'to' after the start time", 0), 0u) << r.output;
}

// A uid no account has, to act as another user.
uid_t unused_uid() {
    for (uid_t u = 40000; u < 60000; ++u) {
        if (getpwuid(u) == nullptr && getgrgid(u) == nullptr) return u;
    }
    return 0;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// What is not a regular file is refused at once (a check that blocks on the
// FIFO is killed with status 124), with exit 1 like any bad file.
TEST_F(Trctl, CheckRefusesWhatIsNotARegularFile) {
    ASSERT_EQ(mkdir((dir.path() + "/directory").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink(file.c_str(), (dir.path() + "/link").c_str()), 0);
    struct Case {
        std::string path;
        int status;
        std::string output;
    } cases[] = {
        {dir.path() + "/directory", 1, dir.path() + "/directory: cannot read: a directory, not a regular file\n"},
        {dir.path() + "/fifo", 1, dir.path() + "/fifo: cannot read: a FIFO, not a regular file\n"},
        {"/dev/zero", 1, "/dev/zero: cannot read: a character device, not a regular file\n"},
        {dir.path() + "/link", 0, dir.path() + "/link: ok, 2 time ranges, 3 periods\n"},
    };
    for (const Case &c : cases) {
        const ToolRun r = trctl("check " + c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.output, c.output);
    }
}

// trctl check and the server load through the same code: for names with
// control bytes both refuse the file, with the same line and words. (Before,
// check refused a leading NUL without a line while the server served it, and
// both took two names that differ only after a NUL.)
TEST_F(Trctl, CheckAndServerRefuseControlBytesInNamesAlike) {
    using namespace std::string_literals;
    const std::string cases[] = {
        "time-range \0office\n  periodic mon 08:00 to 09:00\n"s,
        "time-range ab\0x\ntime-range ab\0y\n"s,
        "# tabs and blanks separate, other control bytes do not\ntime-range night\x1b\n"s,
    };
    for (const std::string &text : cases) {
        dir.write("schedule", text);
        const ToolRun r = trctl("check " + file);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_EQ(r.output.rfind(file + ":", 0), 0u) << r.output;
        EXPECT_NE(r.output.find("holds the control byte"), std::string::npos) << r.output;
        const std::string error = r.output.substr(0, r.output.size() - 1);
        ServerProcess server(dir);
        EXPECT_FALSE(server.start()) << "the server served what check refused: " << error;
        EXPECT_NE(server.log().find("trserv: " + error + "\n"), std::string::npos) << server.log();
    }
}

// A reload from a path that has become a directory or a FIFO is refused at
// once; the old schedule stays in force (nothing is pushed, a later reload
// of the same file finds no difference) and the server keeps answering.
TEST_F(Trctl, ReloadFromWhatIsNotARegularFileKeepsTheSchedule) {
    alarm(30);
    ServerProcess server(dir);
    ASSERT_TRUE(server.start()) << server.log();
    RawClient c;
    ASSERT_TRUE(c.connect(server.server_path()));
    ASSERT_TRUE(c.send_info("app", 4242));
    ASSERT_TRUE(c.send_bind("office"));
    trl::test::Message m;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(c.read(m));

    struct Case {
        const char *kind;
        int (*make)(const char *);
    } cases[] = {
        {"a directory", [](const char *p) { return mkdir(p, 0755); }},
        {"a FIFO", [](const char *p) { return mkfifo(p, 0644); }},
    };
    for (const Case &k : cases) {
        ASSERT_EQ(unlink(file.c_str()), 0);
        ASSERT_EQ(k.make(file.c_str()), 0);
        const ToolRun r = trctl("reload");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_EQ(r.output, "fail: " + file + ": cannot read: " + k.kind +
                                ", not a regular file (the old schedule stays in force)\n");
        EXPECT_FALSE(c.read(m, 200)) << "a refused reload pushed message type " << m.type;
        const ToolRun clients = trctl("clients");
        EXPECT_NE(clients.output.find("name app flags 0 (warning: claims pid 4242) bindings 1: office\n"),
                  std::string::npos)
            << clients.output;
        ASSERT_EQ(rmdir(file.c_str()) == 0 || unlink(file.c_str()) == 0, true);
        dir.write("schedule", kSchedule);
    }
    const ToolRun r = trctl("reload");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(c.read(m, 200)) << "the same file again differs from the schedule in force";
    alarm(0);
}

// Past 9999 a year has five digits (the week of 31 December 9999 ends in
// 10000): every row and the hour labels still start the grid in one column.
TEST_F(Trctl, WeekRowsAlignPastTheYear9999) {
    const ToolRun r = trctl("week " + file + " night 9999-12-31");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> lines = lines_of(r.output);
    ASSERT_EQ(lines.size(), 9u) << r.output;
    EXPECT_EQ(lines[1].rfind(std::string(16, ' ') + "00  02", 0), 0u) << r.output;
    const std::string grid = "############+...............................####";
    const char *heads[7] = {"Mon  9999-12-27 ", "Tue  9999-12-28 ", "Wed  9999-12-29 ", "Thu  9999-12-30 ",
                            "Fri  9999-12-31 ", "Sat 10000-01-01 ", "Sun 10000-01-02 "};
    for (int d = 0; d < 7; ++d) EXPECT_EQ(lines[2 + d], heads[d] + grid) << r.output;
    // An ordinary week keeps its layout.
    const std::vector<std::string> usual = lines_of(trctl("week " + file + " night 2027-01-06").output);
    ASSERT_EQ(usual.size(), 9u);
    EXPECT_EQ(usual[1].rfind(std::string(15, ' ') + "00  02", 0), 0u);
    EXPECT_EQ(usual[2], "Mon 2027-01-04 " + grid);
}

// Whoever owns the directory can replace .trctl with a listener of their
// own. trctl talks only to a server of its own user or root: root's reload
// must not reach (nor believe) another user's listener.
TEST_F(Trctl, RefusesAControlSocketServedByAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
    const uid_t other = unused_uid();
    ASSERT_NE(other, 0u);
    const std::string tr = dir.path() + "/tr";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tr.c_str(), 0755), 0);
    ASSERT_EQ(chown(tr.c_str(), other, other), 0);
    const std::string path = tr + "/.trctl";

    int ready[2], report[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The forger: another user's listener that answers every request.
        alarm(20);
        if (setgroups(0, nullptr) != 0 || setresgid(other, other, other) != 0 ||
            setresuid(other, other, other) != 0) {
            _exit(3);
        }
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        const int l = socket(AF_UNIX, SOCK_STREAM, 0);
        if (l < 0 || bind(l, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(l, 4) != 0) _exit(4);
        chmod(path.c_str(), 0666);
        (void)!write(ready[1], "r", 1);
        const int fd = accept(l, nullptr, nullptr);
        if (fd < 0) _exit(5);
        static const char kForged[] = "ok: forged\n";
        (void)!send(fd, kForged, sizeof kForged - 1, MSG_NOSIGNAL);
        std::string got;
        char buf[256];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0) break;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        (void)!write(report[1], got.data(), got.size());
        _exit(0);
    }
    close(ready[1]);
    close(report[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the listener did not start";

    const ToolRun r = trctl("reload");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_EQ(r.output.find("forged"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(path + ": the control socket is served by user " + std::to_string(other)),
              std::string::npos)
        << r.output;
    std::string got;
    char buf[256];
    for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(got, "") << "the request reached the other user's listener";
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "listener status " << status;
    close(ready[0]);
    close(report[0]);
}

// A user the server does not accept sees its refusal, whether the server
// closed the connection before or after the request arrived (then the send
// fails with a broken pipe, which used to be all that was printed). Root's
// server is trusted; the socket is opened to everyone for the test.
TEST_F(Trctl, AnotherUserSeesTheServersRefusal) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run trctl as another user";
    const uid_t other = unused_uid();
    ASSERT_NE(other, 0u);
    ServerProcess server(dir);
    ASSERT_TRUE(server.start()) << server.log();
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir.path() + "/tr").c_str(), 0755), 0);
    ASSERT_EQ(chmod(server.control_path().c_str(), 0666), 0);
    const std::string as_other = "setpriv --reuid " + std::to_string(other) + " --regid " + std::to_string(other) +
                                 " --clear-groups ";
    for (int i = 0; i < 10; ++i) {
        const ToolRun r = trctl("reload", as_other);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_EQ(r.output, "error: permission denied\n");
    }
}

}  // namespace
