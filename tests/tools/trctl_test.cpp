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

#include "tool_run.h"
#include "trserv_fixture.h"

using trl::test::TempDir;

namespace {

using trl::test::run_for_output;
using trl::test::lines_of;
using trl::test::ToolRun;
using trl::test::trctl;
using trl::test::unused_uid;

constexpr const char kSchedule[] =
    "time-range office\n"
    "  periodic weekdays 08:00 to 17:30\n"
    "time-range night\n"
    "  periodic daily 22:00 to 06:00\n";

class Trctl : public trl::test::TrservFixture {
protected:
    Trctl() : TrservFixture(kSchedule) {}
};

TEST_F(Trctl, CheckPassesAGoodFileAndNamesTheBadLine) {
    ToolRun r = trctl("check " + file);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, file + ": ok, 2 time ranges, 3 periods\n");
    dir.write("bad", "time-range a\n  periodic mon 08:00 to 17:00\n  absolute start 25:00 1 May 2026\n");
    r = trctl("check " + dir.path() + "/bad");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "trctl: " + dir.path() + "/bad:3: bad time '25:00' after start: expected HH:MM from 00:00 to 23:59\n" +
                            "trctl: " + dir.path() + "/bad: 1 error\n");
    r = trctl("check " + dir.path() + "/missing");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("missing: cannot read: No such file or directory"), std::string::npos) << r.output;
}

TEST_F(Trctl, EvalAnswersInsideOrOutsideWithItsExitCode) {
    struct Case {
        const char *args;
        int status;
        std::string output;
    } cases[] = {
        // 4 January 2027 is a Monday.
        {"office 2027-01-04 08:00", 0, "office at 2027-01-04 08:00 UTC (+0000), TZ=UTC: inside\n"},
        {"office 2027-01-04 17:31", 1, "office at 2027-01-04 17:31 UTC (+0000), TZ=UTC: outside\n"},
        {"office 2027-01-09 12:00", 1, "office at 2027-01-09 12:00 UTC (+0000), TZ=UTC: outside\n"},
        {"night 2027-01-09 05:59", 0, "night at 2027-01-09 05:59 UTC (+0000), TZ=UTC: inside\n"},
        {"night 2027-01-09 06:01", 1, "night at 2027-01-09 06:01 UTC (+0000), TZ=UTC: outside\n"},
        {"nothing 2027-01-09 06:01", 3, "trctl: " + file + " has no time range 'nothing'\n"},
        {"office 2027-02-30 08:00", 2, "trctl: expected a date and time as YYYY-MM-DD HH:MM\n"},
        {"office 2027-01-04 8h00", 2, "trctl: expected a date and time as YYYY-MM-DD HH:MM\n"},
        // The hour may have one digit, as in a schedule file; the minutes not.
        {"office 2027-01-04 8:00", 0, "office at 2027-01-04 08:00 UTC (+0000), TZ=UTC: inside\n"},
        {"office 2027-01-04 8:0", 2, "trctl: expected a date and time as YYYY-MM-DD HH:MM\n"},
        // Digits and dashes only: no sign or blank inside the date.
        {"office 2027-+1-04 08:00", 2, "trctl: expected a date and time as YYYY-MM-DD HH:MM\n"},
        {"office 2027-01-+4 08:00", 2, "trctl: expected a date and time as YYYY-MM-DD HH:MM\n"},
        {"office '2027- 1-04' 08:00", 2, "trctl: expected a date and time as YYYY-MM-DD HH:MM\n"},
        {"office 2027--01-04 08:00", 2, "trctl: expected a date and time as YYYY-MM-DD HH:MM\n"},
        {"office 2027-01-04- 08:00", 2, "trctl: expected a date and time as YYYY-MM-DD HH:MM\n"},
        {"office 2027-1-4 08:00", 0, "office at 2027-01-04 08:00 UTC (+0000), TZ=UTC: inside\n"},
        // A date without its clock time is a usage error that says so.
        {"office 2027-01-04", 2,
         "trctl: expected a date and time as YYYY-MM-DD HH:MM: the time is missing after '2027-01-04'\n"},
    };
    for (const Case &c : cases) {
        const ToolRun r = trctl("eval " + file + " " + c.args, "env TZ=UTC ");
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.output;
        EXPECT_EQ(r.output, c.output) << c.args;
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
    const ToolRun missing = trctl("week " + file + " none");
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.output, "trctl: " + file + " has no time range 'none'\n");
}

TEST_F(Trctl, UsageAndHelp) {
    const ToolRun help = trctl("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind("usage: trctl COMMAND [ARGS]", 0), 0u) << help.output;
    // Without a command: the whole usage, as --help prints it, after saying
    // so; an unknown command is named before it.
    const ToolRun none = trctl("");
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.output, "trctl: no command given\n" + help.output);
    const ToolRun unknown = trctl("frobnicate");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.output, "trctl: unknown command 'frobnicate'\n" + help.output);
    for (const char *cmd : {"clients", "show", "debug", "reload", "check", "eval", "week", "diff", "explain"}) {
        const ToolRun r = trctl(std::string(cmd) + " --help");
        EXPECT_EQ(r.status, 0) << cmd;
        EXPECT_EQ(r.output.rfind(std::string("usage: trctl ") + cmd, 0), 0u) << r.output;
    }
    struct Case {
        const char *args;
        const char *usage;
    } cases[] = {
        {"show someone tables", "trctl: show takes table or stat, not 'tables'\nusage: trctl show CLIENT table|stat\n"},
        {"debug someone msg maybe",
         "trctl: debug takes on or off, not 'maybe'\nusage: trctl debug CLIENT msg|detail|both on|off\n"},
        {"check", "trctl: missing FILE for check\nusage: trctl check [--strict] FILE|-\n"},
    };
    for (const Case &c : cases) {
        const ToolRun r = trctl(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.output, c.usage) << c.args;
    }
}

TEST_F(Trctl, WithoutAServerControlCommandsFailWithFive) {
    const ToolRun r = trctl("clients");
    EXPECT_EQ(r.status, 5);
    EXPECT_NE(r.output.find("cannot connect to " + dir.path() + "/tr/.trctl"), std::string::npos) << r.output;
}

TEST_F(Trctl, ControlCommandsThroughTheServer) {
    ASSERT_TRUE(server.start()) << server.log();
    const std::string me = std::to_string(getpid());
    auto c = client("demo");
    ASSERT_EQ(bind(*c, "office", 4).size(), 4u);
    trl::test::Message m;

    ToolRun r = trctl("clients");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "ok: 1 client\npid " + me + " name demo flags 0 bindings 1: office\n");
    r = trctl("show demo table");
    EXPECT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(c->read(m));
    EXPECT_EQ(m.type, TR_MSG_LIB_SHOW);
    r = trctl("debug " + me + " both on");
    EXPECT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(c->read(m));
    EXPECT_EQ(m.type, TR_MSG_LIB_DEBUG);
    EXPECT_EQ(m.debug_type, 2u);
    EXPECT_EQ(m.op, 1u);
    r = trctl("show nobody stat");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "trctl: fail: no client with the name or pid 'nobody'\n");

    r = trctl("reload");
    EXPECT_EQ(r.status, 0) << r.output;
    dir.write("schedule", "time-range office\n  periodic mon 08:00\n");
    r = trctl("reload");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.rfind("trctl: fail: " + file + ":2: expected 'to' after the start time", 0), 0u) << r.output;
    // Every bad line, each marked as trctl's, then the count and the check to run.
    dir.write("schedule", "time-range office\n  periodic mon 08:00\n  periodic Mnday 08:00 to 09:00\n");
    r = trctl("reload");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "trctl: fail: " + file + ":2: expected 'to' after the start time: write 'periodic DAYS "
                        "HH:MM to HH:MM' or 'periodic DAY HH:MM to DAY HH:MM' (the old schedule stays in force)\n"
                        "trctl: " + file + ":3: unknown day 'Mnday' (did you mean 'Monday'?): write 'periodic DAYS "
                        "HH:MM to HH:MM' or 'periodic DAY HH:MM to DAY HH:MM'\n"
                        "trctl: " + file + ": 2 errors; check the file with 'trserv --check " + file +
                        "' before reloading\n");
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
        {dir.path() + "/directory", 1, "trctl: " + dir.path() + "/directory: cannot read: a directory, not a regular file\n"},
        {dir.path() + "/fifo", 1, "trctl: " + dir.path() + "/fifo: cannot read: a FIFO, not a regular file\n"},
        {"/dev/zero", 1, "trctl: /dev/zero: cannot read: a character device, not a regular file\n"},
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
        EXPECT_EQ(r.output.rfind("trctl: " + file + ":", 0), 0u) << r.output;
        EXPECT_NE(r.output.find("holds the control byte"), std::string::npos) << r.output;
        const std::string error = r.output.substr(7, r.output.find('\n') - 7);
        EXPECT_FALSE(server.start()) << "the server served what check refused: " << error;
        EXPECT_NE(server.log().find("trserv: " + error + "\n"), std::string::npos) << server.log();
        server.stop();
    }
}

// A reload from a path that has become a directory or a FIFO is refused at
// once; the old schedule stays in force (nothing is pushed, a later reload
// of the same file finds no difference) and the server keeps answering.
TEST_F(Trctl, ReloadFromWhatIsNotARegularFileKeepsTheSchedule) {
    alarm(30);
    ASSERT_TRUE(server.start()) << server.log();
    auto c = client("app", 4242);
    ASSERT_EQ(bind(*c, "office", 4).size(), 4u);
    trl::test::Message m;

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
        EXPECT_EQ(r.output, "trctl: fail: " + file + ": cannot read: " + k.kind +
                                ", not a regular file (the old schedule stays in force)\n");
        EXPECT_FALSE(c->read(m, 200)) << "a refused reload pushed message type " << m.type;
        const ToolRun clients = trctl("clients");
        EXPECT_NE(clients.output.find("name app flags 0 (warning: claims pid 4242) bindings 1: office\n"),
                  std::string::npos)
            << clients.output;
        ASSERT_EQ(rmdir(file.c_str()) == 0 || unlink(file.c_str()) == 0, true);
        dir.write("schedule", kSchedule);
    }
    const ToolRun r = trctl("reload");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(c->read(m, 200)) << "the same file again differs from the schedule in force";
    alarm(0);
}

// Past 9999 a year has five digits (the week of 31 December 9999 ends in
// 10000): every row and the hour labels still start the grid in one column.
TEST_F(Trctl, WeekRowsAlignPastTheYear9999) {
    const ToolRun r = trctl("week " + file + " night 9999-12-31");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> lines = lines_of(r.output);
    ASSERT_EQ(lines.size(), 10u) << r.output;
    EXPECT_EQ(lines[9].rfind("zone: ", 0), 0u) << r.output;
    EXPECT_EQ(lines[1].rfind(std::string(16, ' ') + "00  02", 0), 0u) << r.output;
    const std::string grid = "############+...............................####";
    const char *heads[7] = {"Mon  9999-12-27 ", "Tue  9999-12-28 ", "Wed  9999-12-29 ", "Thu  9999-12-30 ",
                            "Fri  9999-12-31 ", "Sat 10000-01-01 ", "Sun 10000-01-02 "};
    for (int d = 0; d < 7; ++d) EXPECT_EQ(lines[2 + d], heads[d] + grid) << r.output;
    // An ordinary week keeps its layout.
    const std::vector<std::string> usual = lines_of(trctl("week " + file + " night 2027-01-06").output);
    ASSERT_EQ(usual.size(), 10u);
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
        if (l < 0 || ::bind(l, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(l, 4) != 0) _exit(4);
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
    EXPECT_EQ(r.status, 5) << r.output;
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
    ASSERT_TRUE(server.start()) << server.log();
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir.path() + "/tr").c_str(), 0755), 0);
    ASSERT_EQ(chmod(server.control_path().c_str(), 0666), 0);
    const std::string as_other = "setpriv --reuid " + std::to_string(other) + " --regid " + std::to_string(other) +
                                 " --clear-groups ";
    for (int i = 0; i < 10; ++i) {
        const ToolRun r = trctl("reload", as_other);
        EXPECT_EQ(r.status, 5) << r.output;
        EXPECT_EQ(r.output, "trctl: error: permission denied\n");
    }
}


// A tool run with standard input from `input` (for check -).
ToolRun run_with_input(const std::string &cmd, const std::string &input, const TempDir &dir) {
    dir.write("stdin", input);
    return trctl(cmd + " < " + dir.path() + "/stdin");
}

// `redirect` says which output is read: both by default.
ToolRun trserv_run(const std::string &args, const char *tool = TRSERV_PATH, const char *redirect = " 2>&1") {
    return run_for_output(std::string(tool) + " " + args + redirect);
}

// Warnings leave check's exit status 0 unless --strict; each has its line,
// after the file's name, like an error. TRCTL_NOW stands for the present.
TEST_F(Trctl, CheckWarnsWithTheLineAndFailsOnlyWhenStrict) {
    const std::string f = dir.path() + "/warned";
    dir.write("warned", "time-range office\n  absolute end 18:00 31 December 2026\n  periodic weekdays 08:00 to 17:30\n"
                        "time-range Office\n  periodic daily 08:00 to 09:00\n  periodic Monday 08:00 to 08:30\n");
    const std::string now = "env TZ=UTC TRCTL_NOW='2027-01-04 10:00' ";
    const std::string warned =
        "trctl: " + f + ":1: warning: the absolute window of 'office' ended at 18:00 31 December 2026: the range is "
        "never inside again\n"
        "trctl: " + f + ":4: warning: 'Office' differs from 'office' (line 1) only in case: names are "
        "case-sensitive, so these are two ranges\n"
        "trctl: " + f + ":6: warning: every moment of this period is also in the one on line 5: it adds nothing "
        "to 'Office'\n";
    ToolRun r = trctl("check " + f, now);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, warned + f + ": ok, 2 time ranges, 3 periods\n");
    r = trctl("check --strict " + f, now);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output, warned + "trctl: " + f + ": 3 warnings, a failure with --strict\n");
    r = run_with_input("check --strict -", "time-range a\n", dir);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output.rfind("trctl: <stdin>:1: warning: 'a' has no periodic line", 0), 0u) << r.output;

    // Before the window's end nothing is over; a clean file passes --strict.
    r = trctl("check " + f, "env TZ=UTC TRCTL_NOW='2026-12-31 18:00' ");
    EXPECT_EQ(r.output.find("ended at"), std::string::npos) << r.output;
    r = trctl("check --strict " + file, now);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, file + ": ok, 2 time ranges, 3 periods\n");

    for (const char *bad : {"2027-01-04", "2027-02-30 10:00", "2027-01-04 24:00", "2027-01-04 10:00x"}) {
        r = trctl("check " + f, std::string("env TRCTL_NOW='") + bad + "' ");
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_EQ(r.output, std::string("trctl: TRCTL_NOW: expected 'YYYY-MM-DD HH:MM', not '") + bad + "'\n");
    }
    // The server's check shows them too, and still takes the file.
    r = run_for_output("env TZ=UTC " + std::string(TRSERV_PATH) + " --check " + f + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("trserv: " + f + ":4: warning: 'Office' differs from 'office'"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("trserv: " + f + ": ok, 2 time ranges\n"), std::string::npos) << r.output;
}

TEST_F(Trctl, BothToolsTellTheirVersion) {
    for (const ToolRun &r : {trctl("--version"), trserv_run("--version")}) {
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(" " TRL_TEST_VERSION "\n"), std::string::npos) << r.output;
    }
    EXPECT_EQ(trctl("--version").output.rfind("trctl ", 0), 0u);
    EXPECT_EQ(trserv_run("--version").output.rfind("trserv ", 0), 0u);
}

// Every numeric option of both tools takes decimal digits only, within its
// range: a sign, blanks, a unit, an empty value or one past 64 bits is
// refused with exit 2 and says what the option takes.
TEST_F(Trctl, NumericOptionsRefuseWhatIsNotAWholeNumberInRange) {
    const std::string bytes = "takes a byte count from 4096 to 18446744073709551615, not '";
    struct Case {
        std::string args;
        std::string message;   // the whole of standard error
    } refused[] = {
        {"--queue-limit -1 " + file, "trserv: --queue-limit " + bytes + "-1'\n"},
        {"--queue-limit 99999999999999999999999 " + file, "trserv: --queue-limit " + bytes + "99999999999999999999999'\n"},
        {"--queue-limit 18446744073709551616 " + file, "trserv: --queue-limit " + bytes + "18446744073709551616'\n"},
        {"--queue-total abc " + file, "trserv: --queue-total " + bytes + "abc'\n"},
        {"--queue-limit 100x " + file, "trserv: --queue-limit " + bytes + "100x'\n"},
        {"--queue-limit '' " + file, "trserv: --queue-limit " + bytes + "'\n"},
        {"--queue-limit 100 " + file, "trserv: --queue-limit " + bytes + "100'\n"},
        {"--queue-limit 4095 " + file, "trserv: --queue-limit " + bytes + "4095'\n"},
        {"--queue-total ' 8192' " + file, "trserv: --queue-total " + bytes + " 8192'\n"},
        {"--queue-total +8192 " + file, "trserv: --queue-total " + bytes + "+8192'\n"},
        {"--queue-total 0x2000 " + file, "trserv: --queue-total " + bytes + "0x2000'\n"},
        {"--group no-such-group-here " + file, "trserv: --group: no group 'no-such-group-here'\n"},
    };
    for (const Case &c : refused) {
        const ToolRun r = trserv_run(c.args, TRSERV_PATH, " 2>&1 >/dev/null");
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.output, c.message) << c.args;
    }
    for (const char *option : {"--queue-limit", "--queue-total", "--group"}) {
        const ToolRun r = trserv_run(option, TRSERV_PATH, " 2>&1 >/dev/null");
        EXPECT_EQ(r.status, 2) << option;
        EXPECT_EQ(r.output.rfind("trserv: " + std::string(option) + " needs a value\nusage: trserv ", 0), 0u)
            << r.output;
    }
    // The ends of the range are taken (checked with --check, which then
    // reads the file and exits).
    for (const char *value : {"4096", "18446744073709551615", "0004096"}) {
        const ToolRun r = trserv_run(std::string("--queue-limit ") + value + " --queue-total " + value +
                                     " --check " + file);
        EXPECT_EQ(r.status, 0) << value << ": " << r.output;
        EXPECT_EQ(r.output, "trserv: " + file + ": ok, 2 time ranges\n") << value;
    }

    const std::string count = "trctl: COUNT takes a number from 1 to 10000, not '";
    const Case next_refused[] = {
        {"0", count + "0'\n"},
        {"10001", count + "10001'\n"},
        {"99999999999999999999999", count + "99999999999999999999999'\n"},
        {"18446744073709551621", count + "18446744073709551621'\n"},   // 5 after wrapping at 2^64
        {"abc", count + "abc'\n"},
        {"100x", count + "100x'\n"},
        {"''", count + "'\n"},
        {"' 5'", count + " 5'\n"},
        {"+5", count + "+5'\n"},
        {"-1", "trctl: unknown option -1 for next\nusage: trctl next [--json] FILE NAME [COUNT] [--from "
               "'YYYY-MM-DD HH:MM']\n"},
    };
    for (const Case &c : next_refused) {
        const ToolRun r = trserv_run("next " + file + " office " + c.args, TRCTL_PATH, " 2>&1 >/dev/null");
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.output, c.message) << c.args;
    }
    for (const char *value : {"1", "10000"}) {
        const ToolRun r = trctl("next " + file + " night " + value + " --from '2026-01-01 00:00'", "env TZ=UTC ");
        EXPECT_EQ(r.status, 0) << value;
        EXPECT_EQ(lines_of(r.output).size(), 1 + std::stoul(value)) << value;
    }
}

// A usage error says what is wrong and prints that command's usage alone, on
// stderr, with exit 2.
TEST_F(Trctl, AUsageErrorPrintsTheCommandsUsageAlone) {
    struct Case {
        const char *args;
        const char *usage;
    } cases[] = {
        {"check", "trctl: missing FILE for check\nusage: trctl check [--strict] FILE|-\n"},
        {"eval " , "trctl: missing FILE for eval\nusage: trctl eval [--json] FILE NAME [YYYY-MM-DD HH:MM]\n"},
        {"clients extra", "trctl: unexpected argument 'extra' for clients\nusage: trctl clients [--json]\n"},
        {"show someone tables", "trctl: show takes table or stat, not 'tables'\nusage: trctl show CLIENT table|stat\n"},
        {"next a b c d", "trctl: unexpected argument 'd' for next\n"
                         "usage: trctl next [--json] FILE NAME [COUNT] [--from 'YYYY-MM-DD HH:MM']\n"},
        {"week --json a b", "trctl: unknown option --json for week\nusage: trctl week FILE NAME [YYYY-MM-DD]\n"},
    };
    for (const Case &c : cases) {
        const ToolRun r = trserv_run(c.args, TRCTL_PATH, " 2>&1 >/dev/null");   // stderr alone
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.output, c.usage) << c.args;
    }
    EXPECT_EQ(trserv_run("check", TRCTL_PATH, " 2>/dev/null").output, "") << "usage on stdout";
}

// check reads "-" as standard input and lists every bad line, each after the
// program's name; past 50 it says how many more there were.
TEST_F(Trctl, CheckReportsEveryErrorFromAFileOrStandardInput) {
    ToolRun r = run_with_input("check -", kSchedule, dir);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "<stdin>: ok, 2 time ranges, 3 periods\n");
    dir.write("one", "time-range a\n  periodic mon 08:00 to 09:00\n");
    EXPECT_EQ(trctl("check " + dir.path() + "/one").output, dir.path() + "/one: ok, 1 time range, 1 period\n");

    r = run_with_input("check -", "time-range a\n  periodic funday 08:00 to 09:00\nbogus\n", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output,
              "trctl: <stdin>:2: unknown day 'funday' (did you mean 'Sunday'?): write 'periodic DAYS HH:MM to HH:MM' or 'periodic DAY HH:MM "
              "to DAY HH:MM'\n"
              "trctl: <stdin>:3: unknown keyword 'bogus': expected time-range, absolute or periodic\n"
              "trctl: <stdin>: 2 errors\n");

    std::string text = "time-range a\n";
    for (int i = 0; i < 53; ++i) text += "oops\n";
    dir.write("many", text);
    r = trctl("check " + dir.path() + "/many");
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> lines = lines_of(r.output);
    ASSERT_EQ(lines.size(), 52u) << r.output;
    for (const std::string &l : lines) EXPECT_EQ(l.rfind("trctl: ", 0), 0u) << l;
    EXPECT_EQ(lines[49], "trctl: " + dir.path() + "/many:51: unknown keyword 'oops': expected time-range, absolute or periodic");
    EXPECT_EQ(lines[50], "trctl: " + dir.path() + "/many: 3 more errors not shown (the first 50 are)");
    EXPECT_EQ(lines[51], "trctl: " + dir.path() + "/many: 53 errors");
}

// trserv --check reads as the server does and exits 0 or 1 without serving.
TEST_F(Trctl, ServerCheckTestsAFileAndExits) {
    ToolRun r = trserv_run("--check " + file);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "trserv: " + file + ": ok, 2 time ranges\n");
    dir.write("bad", "time-range a\n  periodic funday 08:00 to 09:00\nbogus\n");
    r = trserv_run("--check " + dir.path() + "/bad");
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> lines = lines_of(r.output);
    ASSERT_EQ(lines.size(), 3u) << r.output;
    EXPECT_EQ(lines[0].rfind("trserv: " + dir.path() + "/bad:2: unknown day", 0), 0u) << r.output;
    EXPECT_EQ(lines[2], "trserv: " + dir.path() + "/bad: 2 errors");
    r = trserv_run("--check " + dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "trserv: " + dir.path() + ": cannot read: a directory, not a regular file\n");
    EXPECT_EQ(trserv_run("--check").status, 2);
    struct stat st {};
    EXPECT_NE(stat((dir.path() + "/tr").c_str(), &st), 0) << "--check must not set up a server";
}

// Berlin: 29 March 2026 skips 02:00-03:00, 25 October 2026 repeats it.
TEST_F(Trctl, EvalAtADaylightSavingChange) {
    dir.write("dst", "time-range early\n  periodic daily 02:00 to 02:59\n");
    const std::string f = dir.path() + "/dst";
    const std::string berlin = "env TZ=Europe/Berlin ";
    ToolRun r = trctl("eval " + f + " early 2026-10-25 02:30", berlin);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output,
              "early at 2026-10-25 02:30 CEST (+0200), TZ=Europe/Berlin: inside\n"
              "early at 2026-10-25 02:30 CET (+0100), TZ=Europe/Berlin: inside\n");
    r = trctl("eval " + f + " early 2026-03-29 02:30", berlin);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_EQ(r.output,
              "trctl: 2026-03-29 02:30 does not exist in TZ=Europe/Berlin: the clocks skip it at a "
              "daylight-saving change (from CET (+0100) to CEST (+0200))\n");
    r = trctl("eval " + f + " early 2026-03-29 03:00", berlin);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output, "early at 2026-03-29 03:00 CEST (+0200), TZ=Europe/Berlin: outside\n");
    r = trctl("eval --json " + f + " early 2026-10-25 02:30", berlin);
    EXPECT_EQ(r.output,
              "{\"range\": \"early\", \"wall\": \"2026-10-25 02:30\", \"tz\": \"Europe/Berlin\", \"answers\": ["
              "{\"time\": \"2026-10-25T02:30:00+02:00\", \"zone\": \"CEST\", \"offset\": \"+02:00\", \"answer\": "
              "\"inside\"}, {\"time\": \"2026-10-25T02:30:00+01:00\", \"zone\": \"CET\", \"offset\": \"+01:00\", "
              "\"answer\": \"inside\"}]}\n");
    // Without TZ the zone is the system's, said as such.
    r = trctl("eval " + file + " office 2027-01-04 08:00", "env -u TZ ");
    EXPECT_NE(r.output.find(", local: inside\n"), std::string::npos) << r.output;
    EXPECT_NE(trctl("week " + file + " office 2027-01-04", berlin).output.find("\nzone: TZ=Europe/Berlin, CET (+0100)\n"),
              std::string::npos);
}

// next walks the library's change search from each change found, across a
// change of the clocks.
TEST_F(Trctl, NextListsTheChangesWithTheirZone) {
    const std::string berlin = "env TZ=Europe/Berlin ";
    ToolRun r = trctl("next " + file + " office 3 --from '2026-10-23 12:00'", berlin);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output,
              "office from 2026-10-23 12:00 CEST (+0200), TZ=Europe/Berlin: inside\n"
              "  2026-10-23 17:31 CEST (+0200)  outside\n"
              "  2026-10-26 08:00 CET (+0100)  inside\n"
              "  2026-10-26 17:31 CET (+0100)  outside\n");
    r = trctl("next --json " + file + " office 1 --from '2026-10-23 12:00'", berlin);
    EXPECT_EQ(r.output,
              "{\"range\": \"office\", \"tz\": \"Europe/Berlin\", \"from\": {\"time\": \"2026-10-23T12:00:00+02:00\", "
              "\"zone\": \"CEST\", \"offset\": \"+02:00\", \"answer\": \"inside\"}, \"changes\": [{\"time\": "
              "\"2026-10-23T17:31:00+02:00\", \"zone\": \"CEST\", \"offset\": \"+02:00\", \"answer\": \"outside\"}], "
              "\"final\": false}\n");
    // Default five; a range that never changes says so.
    EXPECT_EQ(lines_of(trctl("next " + file + " night", berlin).output).size(), 6u);
    dir.write("always", "time-range always\n");
    r = trctl("next " + dir.path() + "/always always --from '2026-01-01 00:00'", "env TZ=UTC ");
    EXPECT_EQ(r.output, "always from 2026-01-01 00:00 UTC (+0000), TZ=UTC: inside\n  (no change after that)\n");
    dir.write("ends", "time-range ends\n  absolute end 10:00 1 January 2026\n");
    r = trctl("next --json " + dir.path() + "/ends ends --from '2026-01-01 00:00'", "env TZ=UTC ");
    EXPECT_NE(r.output.find("\"changes\": [{\"time\": \"2026-01-01T10:01:00+00:00\", \"zone\": \"UTC\", \"offset\": "
                            "\"+00:00\", \"answer\": \"outside\"}], \"final\": true}"),
              std::string::npos)
        << r.output;
    r = trctl("next " + file + " office 0");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output, "trctl: COUNT takes a number from 1 to 10000, not '0'\n");
    // A --from without its clock time.
    r = trctl("next " + file + " office --from 2026-10-23");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output, "trctl: expected --from 'YYYY-MM-DD HH:MM'\n");
    r = trctl("next " + file + " nothing");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "trctl: " + file + " has no time range 'nothing'\n");
}

// ranges shows what the server serves in the file's syntax with who binds
// it; clients --json escapes what a client's name holds.
TEST_F(Trctl, RangesAndJsonThroughTheServer) {
    ASSERT_TRUE(server.start()) << server.log();
    const std::string me = std::to_string(getpid());
    auto c = client("de\"mo\x1b");
    ASSERT_EQ(bind(*c, "office", 4).size(), 4u);
    trl::test::Message m;

    ToolRun r = trctl("ranges");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "# served from " + file + ": 2 time ranges\n"
                        "time-range office\n  periodic weekdays 08:00 to 17:30\n"
                        "# bound by: pid " + me + " de\"mo\\x1b\n"
                        "time-range night\n  periodic daily 22:00 to 06:00\n"
                        "# bound by: no client\n");
    // What it prints reads back as the schedule it came from.
    dir.write("printed", r.output);
    EXPECT_EQ(trctl("check " + dir.path() + "/printed").status, 0);
    r = trctl("ranges night");
    EXPECT_EQ(r.output.rfind("# served from " + file + ": time range night (1 of 2 time ranges)\ntime-range night\n", 0),
              0u)
        << r.output;
    r = trctl("ranges nothing");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "trctl: fail: no time range 'nothing' is served\n");

    r = trctl("ranges --json office");
    EXPECT_EQ(r.output, "{\"file\": \"" + file + "\", \"ranges\": [{\"name\": \"office\", \"text\": \"time-range "
                        "office\\u000a  periodic weekdays 08:00 to 17:30\\u000a\", \"bound_by\": [{\"pid\": " + me +
                        ", \"name\": \"de\\\"mo\\u001b\"}]}]}\n");
    r = trctl("clients --json");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "{\"clients\": [{\"pid\": " + me + ", \"known\": true, \"name\": \"de\\\"mo\\u001b\", "
                        "\"flags\": 0, \"claimed_pid\": " + me + ", \"bindings\": [\"office\"], \"unserved\": [], "
                        "\"unread\": 0, \"slowed\": false}]}\n");
}

// clients flags the names a client binds that the server does not serve:
// a name of neither the schedule before nor after a reload, one the reload
// removed, and one it added (no longer flagged).
TEST_F(Trctl, ClientsFlagBindingsTheServerDoesNotServe) {
    ASSERT_TRUE(server.start()) << server.log();
    const std::string me = std::to_string(getpid());
    auto c = client("demo");
    ASSERT_EQ(bind(*c, "office", 4).size(), 4u);
    ASSERT_EQ(bind(*c, "ofice", 1).size(), 1u);
    ASSERT_EQ(bind(*c, "lunch", 1).size(), 1u);
    ASSERT_EQ(bind(*c, "night", 4).size(), 4u);

    ToolRun r = trctl("clients");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "ok: 1 client\npid " + me +
                            " name demo flags 0 bindings 4: office ofice lunch night not served 2: ofice lunch\n");
    r = trctl("clients --json");
    EXPECT_NE(r.output.find("\"bindings\": [\"office\", \"ofice\", \"lunch\", \"night\"], \"unserved\": "
                            "[\"ofice\", \"lunch\"], \"unread\": 0"),
              std::string::npos)
        << r.output;

    dir.write("schedule", "time-range lunch\n  periodic daily 12:00 to 13:00\n"
                          "time-range office\n  periodic weekdays 08:00 to 17:30\n");
    ASSERT_EQ(trctl("reload").status, 0);
    r = trctl("clients");
    EXPECT_EQ(r.output, "ok: 1 client\npid " + me +
                            " name demo flags 0 bindings 4: office ofice lunch night not served 2: ofice night\n");
    r = trctl("clients --json");
    EXPECT_NE(r.output.find("\"unserved\": [\"ofice\", \"night\"], \"unread\": 0"), std::string::npos) << r.output;
}

}  // namespace


namespace {

// diff compares two files as a reload would: each case writes OLD and NEW
// and checks the exit code and the lines that must be there.
TEST_F(Trctl, DiffSaysWhatAReloadWouldChange) {
    const std::string utc = "env TZ=UTC0 ";
    constexpr const char kOffice[] = "time-range office\n  periodic weekdays 08:00 to 17:30\n";
    struct Case {
        const char *what;
        std::string old_text, new_text;
        int status;
        std::vector<std::string> present;   // each a whole run of lines of the output
        std::vector<std::string> absent;
    } cases[] = {
        {"the same file", kSchedule, kSchedule, 0, {"no change\n"}, {"@@"}},
        // Order and repeated lines change nothing a client holds.
        {"reordered", kSchedule,
         "time-range night\n  periodic daily 22:00 to 06:00\ntime-range office\n  periodic weekdays 08:00 to 17:30\n"
         "  periodic weekdays 08:00 to 17:30\n",
         0, {"no change\n"}, {"@@"}},
        {"added and removed", kOffice, "time-range lab\n  periodic Sunday 10:00 to 11:00\n", 1,
         {"@@ added lab\n+time-range lab\n+  periodic Sunday 10:00 to 11:00\n",
          "@@ removed office\n-time-range office\n-  periodic weekdays 08:00 to 17:30\n", "1 added, 1 removed, 0 changed\n"},
         {"@@ changed"}},
        // The end a minute later: minute 17:31 is the first of the cell 17:30.
        {"end one minute later", kOffice, "time-range office\n  periodic weekdays 08:00 to 17:31\n", 1,
         {"@@ changed office\n time-range office\n-  periodic weekdays 08:00 to 17:30\n+  periodic weekdays 08:00 to 17:31\n",
          "Mon 2027-01-04 ................###################+............\n"
          "                                                  ^\n"
          "Tue 2027-01-05 ", "Sat 2027-01-09 ................................................\nSun",
          "0 added, 0 removed, 1 changed\n"},
         {}},
        // The start a minute later: 08:00 is the first minute of its cell.
        {"start one minute later", kOffice, "time-range office\n  periodic weekdays 08:01 to 17:30\n", 1,
         {"Fri 2027-01-08 ................+##################+............\n"
          "                               ^\n"},
         {}},
        // 07:59 joins: the cell 07:30 to 08:00 changes, the one of 08:00 not.
        {"start one minute earlier", kOffice, "time-range office\n  periodic weekdays 07:59 to 17:30\n", 1,
         {"Wed 2027-01-06 ...............+###################+............\n"
          "                              ^\n"},
         {}},
        // A window past midnight is one line in the diff, not its two halves.
        {"past midnight", kSchedule,
         "time-range office\n  periodic weekdays 08:00 to 17:30\ntime-range night\n  periodic daily 22:00 to 07:00\n", 1,
         {"@@ changed night\n time-range night\n-  periodic daily 22:00 to 06:00\n+  periodic daily 22:00 to 07:00\n"
          "time range night, week of Monday 2027-01-04",
          "Sun 2027-01-17 ##############+.............................####\n"
          "                           ^^^\n"},
         {"23:59", "00:00 to"}},
        // A change far off changes no answer of these two weeks, and says so.
        {"window far off", kOffice,
         "time-range office\n  absolute end 23:59 31 December 2030\n  periodic weekdays 08:00 to 17:30\n", 1,
         {" time-range office\n+  absolute end 23:59 31 December 2030\n   periodic weekdays 08:00 to 17:30\n"
          "week of Monday 2027-01-04: no answer changes\nweek of Monday 2027-01-11: no answer changes\n"},
         {"^"}},
        // The window ends inside the second week: only it is drawn.
        {"window ends next week", kOffice,
         "time-range office\n  absolute end 12:00 13 January 2027\n  periodic weekdays 08:00 to 17:30\n", 1,
         {"week of Monday 2027-01-04: no answer changes\ntime range office, week of Monday 2027-01-11",
          // Ends inclusive: 12:00 is inside, the cell of 12:00 partly.
          "Wed 2027-01-13 ................########+.......................\n" + std::string(15 + 24, ' ') +
              std::string(12, '^') + "\nThu 2027-01-14 ................................................\n" +
              std::string(15 + 16, ' ') + std::string(20, '^') + "\n",
          "Tue 2027-01-12 ................###################+............\nWed"},
         {}},
    };
    for (const Case &c : cases) {
        dir.write("old", c.old_text);
        dir.write("new", c.new_text);
        // 2027-01-06 is a Wednesday: the weeks of Monday 4 and 11 January.
        const ToolRun r = trctl("diff " + dir.path() + "/old " + dir.path() + "/new 2027-01-06", utc);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.output;
        EXPECT_EQ(r.output.rfind("--- " + dir.path() + "/old\n+++ " + dir.path() + "/new\n", 0), 0u) << r.output;
        for (const std::string &p : c.present) EXPECT_NE(r.output.find(p), std::string::npos) << c.what << ": " << p << "\n" << r.output;
        for (const std::string &a : c.absent) EXPECT_EQ(r.output.find(a), std::string::npos) << c.what << ": " << a << "\n" << r.output;
    }
}

// diff's exit codes for what it cannot compare, never 0 or 1: 2 bad usage,
// 4 a file it cannot read or parse, 5 no server to ask.
TEST_F(Trctl, DiffCannotCompareNeverExitsZeroOrOne) {
    const std::string utc = "env TZ=UTC0 ";
    dir.write("bad", "time-range a\n  periodic funday 08:00 to 09:00\n");
    struct Case {
        std::string args;
        int status;
        std::string output;   // the whole output, or its start with a trailing '*'
    } cases[] = {
        {file + " " + dir.path() + "/missing", 4, "trctl: " + dir.path() + "/missing: cannot read: No such file or directory\n"},
        {dir.path() + "/bad " + file, 4, "trctl: " + dir.path() + "/bad:2: unknown day 'funday'*"},
        {"- -", 2, "trctl: only one of OLD and NEW can be standard input (-)\n"},
        {file + " " + file + " 2027-02-30", 2, "trctl: expected a date as YYYY-MM-DD\n"},
        {file, 2, "trctl: missing NEW for diff\nusage: trctl diff [--json] OLD NEW [YYYY-MM-DD] | diff [--json] --server NEW [YYYY-MM-DD]\n"},
        {"--server " + file + " " + file, 2, "trctl: expected a date as YYYY-MM-DD\n"},
        // No server to compare with.
        {"--server " + file, 5, "trctl: cannot connect to " + dir.path() + "/tr/.trctl*"},
        // Standard input for either side.
        {"- " + file + " 2027-01-06 <" + file, 0, "--- <stdin>\n+++ " + file + "\nno change\n"},
        {file + " - 2027-01-06 </dev/null", 1, "*"},
    };
    for (const Case &c : cases) {
        const ToolRun r = trctl("diff " + c.args, utc);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.output;
        if (!c.output.empty() && c.output.back() == '*') {
            EXPECT_EQ(r.output.rfind(c.output.substr(0, c.output.size() - 1), 0), 0u) << c.args << ": " << r.output;
        } else {
            EXPECT_EQ(r.output, c.output) << c.args;
        }
    }
}

// diff --json: one object on one line, names and texts escaped, the
// answers that change as runs of minutes.
TEST_F(Trctl, DiffJsonShapeAndEscaping) {
    dir.write("old", "time-range q\"uo\\te\n  periodic Monday 08:00 to 08:29\ntime-range gone\n");
    dir.write("ne\"w", "time-range q\"uo\\te\n  periodic Monday 08:00 to 08:30\ntime-range new\n");
    const ToolRun r = trctl("diff --json " + dir.path() + "/old '" + dir.path() + "/ne\"w' 2027-01-10", "env TZ=UTC0 ");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output,
              "{\"old\": \"" + dir.path() + "/old\", \"new\": \"" + dir.path() + "/ne\\\"w\", \"tz\": \"UTC0\", "
              "\"weeks\": [\"2027-01-04\", \"2027-01-11\"], "
              "\"added\": [{\"name\": \"new\", \"text\": \"time-range new\\u000a\"}], "
              "\"removed\": [{\"name\": \"gone\", \"text\": \"time-range gone\\u000a\"}], "
              "\"changed\": [{\"name\": \"q\\\"uo\\\\te\", "
              "\"old\": \"time-range q\\\"uo\\\\te\\u000a  periodic Monday 08:00 to 08:29\\u000a\", "
              "\"new\": \"time-range q\\\"uo\\\\te\\u000a  periodic Monday 08:00 to 08:30\\u000a\", "
              "\"lines\": [\" time-range q\\\"uo\\\\te\", \"-  periodic Monday 08:00 to 08:29\", "
              "\"+  periodic Monday 08:00 to 08:30\"], "
              "\"answers\": [{\"from\": \"2027-01-04 08:30\", \"to\": \"2027-01-04 08:30\", \"old\": \"outside\", "
              "\"new\": \"inside\"}, {\"from\": \"2027-01-11 08:30\", \"to\": \"2027-01-11 08:30\", \"old\": "
              "\"outside\", \"new\": \"inside\"}]}]}\n");
    dir.write("same", "time-range gone\n");
    EXPECT_EQ(trctl("diff --json " + dir.path() + "/same " + dir.path() + "/same 2027-01-10", "env TZ=UTC0 ").output,
              "{\"old\": \"" + dir.path() + "/same\", \"new\": \"" + dir.path() + "/same\", \"tz\": \"UTC0\", "
              "\"weeks\": [\"2027-01-04\", \"2027-01-11\"], \"added\": [], \"removed\": [], \"changed\": []}\n");
}

// diff --server compares with what the running server serves, and agrees
// with the reload that follows.
TEST_F(Trctl, DiffWithTheServerAgreesWithTheReload) {
    ASSERT_TRUE(server.start()) << server.log();
    const std::string utc = "env TZ=UTC0 ";
    ToolRun r = trctl("diff --server " + file + " 2027-01-06", utc);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "--- (served)\n+++ " + file + "\nno change\n");
    dir.write("schedule", "time-range office\n  periodic weekdays 08:00 to 18:00\ntime-range lab\n");
    r = trctl("diff --server " + file + " 2027-01-06", utc);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("@@ changed office\n time-range office\n-  periodic weekdays 08:00 to 17:30\n"
                            "+  periodic weekdays 08:00 to 18:00\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\n1 added, 1 removed, 1 changed\n"), std::string::npos) << r.output;
    // Standard input as NEW.
    EXPECT_EQ(trctl("diff --server - 2027-01-06 <" + file, utc).status, 1);
    r = trctl("reload");
    EXPECT_EQ(r.output, "ok: reloaded " + file + ": 2 time ranges, 1 added, 1 removed, 1 changed, 0 client updates "
                        "(added: lab; removed: night; changed: office)\n");
    r = trctl("diff --server " + file + " 2027-01-06", utc);
    EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

namespace {

constexpr const char kExplained[] =
    "time-range office\n"
    "  absolute start 08:00 1 January 2027 end 18:00 31 December 2027\n"
    "  periodic weekdays 08:00 to 17:30\n"
    "  periodic Saturday 09:00 to 12:00\n"
    "time-range night\n"
    "  periodic daily 22:00 to 06:00\n"
    "time-range open\n"
    "time-range over\n"
    "  absolute end 00:00 1 January 2000\n";

// explain says why: the window's side, the periods that hold or the nearest
// one, the next change; exit codes as eval's.
TEST_F(Trctl, ExplainSaysWhyARangeAnswersAsItDoes) {
    dir.write("explained", kExplained);
    const std::string f = dir.path() + "/explained";
    const std::string window = "  window: inside (absolute start 08:00 1 January 2027 end 18:00 31 December 2027)\n";
    struct Case {
        const char *args;
        int status;
        std::string output;
    } cases[] = {
        // 4 January 2027 is a Monday.
        {"office 2027-01-04 08:00", 0,
         "office at 2027-01-04 08:00 UTC (+0000), TZ=UTC0: inside\n" + window +
             "  holds: periodic weekdays 08:00 to 17:30 (line 3)\n"
             "  next change: 2027-01-04 17:31 UTC (+0000), outside (in 9 h 31 min)\n"},
        // The last minute of a period still holds; the next one is a minute past it.
        {"office 2027-01-04 17:30", 0,
         "office at 2027-01-04 17:30 UTC (+0000), TZ=UTC0: inside\n" + window +
             "  holds: periodic weekdays 08:00 to 17:30 (line 3)\n"
             "  next change: 2027-01-04 17:31 UTC (+0000), outside (in 1 min)\n"},
        {"office 2027-01-04 17:31", 1,
         "office at 2027-01-04 17:31 UTC (+0000), TZ=UTC0: outside\n" + window +
             "  periods: none of 2 holds\n"
             "  nearest: periodic weekdays 08:00 to 17:30 (line 3), last held 1 min ago (2027-01-04 17:30)\n"
             "  next change: 2027-01-05 08:00 UTC (+0000), inside (in 14 h 29 min)\n"},
        {"office 2027-01-05 07:59", 1,
         "office at 2027-01-05 07:59 UTC (+0000), TZ=UTC0: outside\n" + window +
             "  periods: none of 2 holds\n"
             "  nearest: periodic weekdays 08:00 to 17:30 (line 3), holds in 1 min (2027-01-05 08:00)\n"
             "  next change: 2027-01-05 08:00 UTC (+0000), inside (in 1 min)\n"},
        // Sunday noon: Saturday's period ended a day ago, Monday's starts in
        // 20 hours; the nearer one counts, across the week's end.
        {"office 2027-01-10 12:00", 1,
         "office at 2027-01-10 12:00 UTC (+0000), TZ=UTC0: outside\n" + window +
             "  periods: none of 2 holds\n"
             "  nearest: periodic weekdays 08:00 to 17:30 (line 3), holds in 20 h (2027-01-11 08:00)\n"
             "  next change: 2027-01-11 08:00 UTC (+0000), inside (in 20 h)\n"},
        {"office 2027-01-10 08:00", 1,
         "office at 2027-01-10 08:00 UTC (+0000), TZ=UTC0: outside\n" + window +
             "  periods: none of 2 holds\n"
             "  nearest: periodic Saturday 09:00 to 12:00 (line 4), last held 20 h ago (2027-01-09 12:00)\n"
             "  next change: 2027-01-11 08:00 UTC (+0000), inside (in 1 day)\n"},
        // Before the window: a period holds, the window does not.
        {"office 2026-12-31 09:00", 1,
         "office at 2026-12-31 09:00 UTC (+0000), TZ=UTC0: outside\n"
         "  window: before (absolute start 08:00 1 January 2027 end 18:00 31 December 2027)\n"
         "  holds: periodic weekdays 08:00 to 17:30 (line 3)\n"
         "  next change: 2027-01-01 08:00 UTC (+0000), inside (in 23 h)\n"},
        {"office 2028-01-03 09:00", 1,
         "office at 2028-01-03 09:00 UTC (+0000), TZ=UTC0: outside\n"
         "  window: after (absolute start 08:00 1 January 2027 end 18:00 31 December 2027)\n"
         "  holds: periodic weekdays 08:00 to 17:30 (line 3)\n"
         "  next change: none, the answer stays\n"},
        // A window past midnight is two periods; each is named with its line.
        {"night 2027-01-05 05:00", 0,
         "night at 2027-01-05 05:00 UTC (+0000), TZ=UTC0: inside\n"
         "  window: inside (no absolute line: valid at all times)\n"
         "  holds: periodic daily 00:00 to 06:00 (line 6)\n"
         "  next change: 2027-01-05 06:01 UTC (+0000), outside (in 1 h 1 min)\n"},
        {"open 2027-01-05 05:00", 0,
         "open at 2027-01-05 05:00 UTC (+0000), TZ=UTC0: inside\n"
         "  window: inside (no absolute line: valid at all times)\n"
         "  periods: none, so inside throughout the window\n"
         "  next change: none, the answer stays\n"},
        {"over 2027-01-05 05:00", 1,
         "over at 2027-01-05 05:00 UTC (+0000), TZ=UTC0: outside\n"
         "  window: after (absolute end 00:00 1 January 2000)\n"
         "  periods: none, so inside throughout the window\n"
         "  next change: none, the answer stays\n"},
        {"nothing 2027-01-05 05:00", 3, "trctl: " + f + " has no time range 'nothing'\n"},
        {"office 2027-01-05 25:00", 2, "trctl: expected a date and time as YYYY-MM-DD HH:MM\n"},
        {"office 2027-01-05", 2,
         "trctl: expected a date and time as YYYY-MM-DD HH:MM: the time is missing after '2027-01-05'\n"},
        {"office 2027-01-05 05:00 x", 2,
         "trctl: unexpected argument 'x' for explain\nusage: trctl explain [--json] FILE NAME [YYYY-MM-DD HH:MM] | "
         "explain [--json] --server NAME [YYYY-MM-DD HH:MM]\n"},
    };
    for (const Case &c : cases) {
        const ToolRun r = trctl("explain " + f + " " + c.args, "env TZ=UTC0 ");
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.output;
        EXPECT_EQ(r.output, c.output) << c.args;
    }
    // The date and time as one word, as eval takes them.
    const ToolRun two_words = trctl("explain " + f + " office 2027-01-05 05:00", "env TZ=UTC0 ");
    const ToolRun one_word = trctl("explain " + f + " office '2027-01-05 05:00'", "env TZ=UTC0 ");
    EXPECT_EQ(one_word.status, two_words.status);
    EXPECT_EQ(one_word.output, two_words.output);
    // Standard input, and a file that cannot be read exits as eval does.
    EXPECT_EQ(trctl("explain - office 2027-01-04 08:00 <" + f, "env TZ=UTC0 ").status, 0);
    EXPECT_EQ(trctl("explain " + dir.path() + "/missing office 2027-01-04 08:00").status,
              trctl("eval " + dir.path() + "/missing office 2027-01-04 08:00").status);
    // A wall time the clocks skip is refused, a repeated one explained twice.
    EXPECT_EQ(trctl("explain " + f + " night 2027-03-28 02:30", "env TZ=Europe/Berlin ").status, 2);
    const ToolRun twice = trctl("explain " + f + " night 2027-10-31 02:30", "env TZ=Europe/Berlin ");
    EXPECT_EQ(twice.status, 0) << twice.output;
    EXPECT_NE(twice.output.find("night at 2027-10-31 02:30 CEST (+0200), TZ=Europe/Berlin: inside\n"), std::string::npos)
        << twice.output;
    EXPECT_NE(twice.output.find("night at 2027-10-31 02:30 CET (+0100), TZ=Europe/Berlin: inside\n"), std::string::npos)
        << twice.output;
}

// explain --json: its keys, nulls for what is not there, names escaped.
TEST_F(Trctl, ExplainJsonShapeAndEscaping) {
    dir.write("q", "time-range q\"uo\\te\n  periodic Monday 08:00 to 08:30\n");
    ToolRun r = trctl("explain --json " + dir.path() + "/q 'q\"uo\\te' 2027-01-04 09:00", "env TZ=UTC0 ");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output,
              "{\"range\": \"q\\\"uo\\\\te\", \"wall\": \"2027-01-04 09:00\", \"tz\": \"UTC0\", \"moments\": [{\"time\": "
              "\"2027-01-04T09:00:00+00:00\", \"zone\": \"UTC\", \"offset\": \"+00:00\", \"answer\": \"outside\", "
              "\"window\": {\"position\": \"inside\", \"start\": null, \"end\": null}, \"periods\": 1, \"holding\": [], "
              "\"nearest\": {\"line\": 2, \"text\": \"periodic Monday 08:00 to 08:30\", \"direction\": \"behind\", "
              "\"minutes\": 30, \"at\": \"2027-01-04 08:30\"}, \"next_change\": {\"time\": \"2027-01-11T08:00:00+00:00\", "
              "\"zone\": \"UTC\", \"offset\": \"+00:00\", \"answer\": \"inside\"}}]}\n");
    dir.write("explained", kExplained);
    r = trctl("explain --json " + dir.path() + "/explained office 2028-01-03 09:00", "env TZ=UTC0 ");
    EXPECT_NE(r.output.find("\"window\": {\"position\": \"after\", \"start\": \"2027-01-01 08:00\", \"end\": "
                            "\"2027-12-31 18:00\"}, \"periods\": 2, \"holding\": [{\"line\": 3, \"text\": \"periodic "
                            "weekdays 08:00 to 17:30\"}], \"nearest\": null, \"next_change\": null}]}\n"),
              std::string::npos)
        << r.output;
}

// explain --server explains the served copy, not the file as it is now.
TEST_F(Trctl, ExplainTheServedCopy) {
    ASSERT_TRUE(server.start()) << server.log();
    dir.write("schedule", "time-range office\n  periodic weekdays 09:00 to 17:30\n");
    ToolRun r = trctl("explain --server office 2027-01-04 08:30", "env TZ=UTC0 ");
    EXPECT_EQ(r.status, 0) << r.output;
    // Line 3 of the served copy as `ranges` prints it, under its comment line.
    EXPECT_EQ(r.output, "office at 2027-01-04 08:30 UTC (+0000), TZ=UTC0: inside\n"
                        "  window: inside (no absolute line: valid at all times)\n"
                        "  holds: periodic weekdays 08:00 to 17:30 (line 3)\n"
                        "  next change: 2027-01-04 17:31 UTC (+0000), outside (in 9 h 1 min)\n");
    EXPECT_EQ(trctl("explain " + file + " office 2027-01-04 08:30", "env TZ=UTC0 ").status, 1);
    r = trctl("explain --server nothing 2027-01-04 08:30", "env TZ=UTC0 ");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "trctl: the server has no time range 'nothing'\n");
    server.stop();
    r = trctl("explain --server office 2027-01-04 08:30");
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.output.rfind("trctl: cannot connect to ", 0), 0u) << r.output;
}

}  // namespace
