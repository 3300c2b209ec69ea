// Finding the server: trctl and trserv under --dir, $TMPDIR or the
// service's directory, connection errors that name their cause, trserv's
// refusal of a relative directory and its absolute schedule path, and
// trctl doctor's checks against a real trserv.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"
#include "trserv_fixture.h"

namespace {

using trl::test::TempDir;
using trl::test::lines_of;
using trl::test::ToolRun;
using trl::test::trctl;

// The expected texts count this one range ("1 time range" in the reports and in the server's log),
// so a second range added here breaks them; a test that needs two appends the other itself.
constexpr const char kSchedule[] =
    "time-range office\n"
    "  periodic weekdays 08:00 to 17:30\n";

// rfind with position 0 can match only at the very start, so this is a prefix test that does not
// search the rest of the text.
bool starts(const std::string &text, const std::string &head) { return text.rfind(head, 0) == 0; }

// Gives "root (uid 0)" for a uid with an account and "(uid 4242)" for one without. The tests that
// run under an unused uid expect the form "uid 4242" without parentheses, so they build it by hand
// instead of calling this.
std::string user_of(uid_t uid) {
    const passwd *pw = getpwuid(uid);
    return (pw != nullptr ? std::string(pw->pw_name) + " (uid " : "(uid ") + std::to_string(uid) + ")";
}

class TrctlDir : public trl::test::TrservFixture {
protected:
    TrctlDir() : TrservFixture(kSchedule) {}
    // A second directory; TMPDIR stays the fixture's.
    void make_other() {
        // The order matters: TMPDIR is set after the second directory exists, so a tool run
        // without an env prefix still looks in the fixture's directory.
        other_ = std::make_unique<TempDir>();
        setenv("TMPDIR", dir.path().c_str(), 1);
    }
    // Dereferences other_, which is null until make_other() has run; a test must call that first.
    const std::string &other() const { return other_->path(); }
    // Owned by the fixture object, so the directory outlives the locals of a test body, including
    // a server started in it.
    std::unique_ptr<TempDir> other_;
};

// Walks through the two ways a directory can have no server. With no socket file connect fails
// with "No such file or directory"; with a file left behind by a killed server it fails with
// "Connection refused". Both must give status 5 and the same "no server listens there" wording,
// followed by where the directory came from.
TEST_F(TrctlDir, AWrongDirectorySaysNoServerListensThereAndDirFindsIt) {
    start();
    make_other();
    const std::string in_other = "env TMPDIR=" + other() + " ";
    ToolRun r = trctl("clients", in_other);
    EXPECT_EQ(r.status, 5) << r.output;
    std::vector<std::string> lines = lines_of(r.output);
    // Fatal on purpose: the checks below index lines[0] and lines[1].
    ASSERT_EQ(lines.size(), 2u) << r.output;
    EXPECT_EQ(lines[0], "trctl: cannot connect to " + other() +
                            "/tr/.trctl: no server listens there (No such file or directory; the directory came "
                            "from TMPDIR)");
    EXPECT_TRUE(starts(lines[1], "trctl: ")) << lines[1];
    EXPECT_NE(lines[1].find("--dir "), std::string::npos) << lines[1];

    // --dir before or after the command, in either spelling, over TMPDIR or without it.
    for (const std::string &args : {"--dir " + dir.path() + " clients", "clients --dir " + dir.path(),
                                    "--dir=" + dir.path() + " clients"}) {
        r = trctl(args, in_other);
        EXPECT_EQ(r.status, 0) << args << ": " << r.output;
        EXPECT_EQ(r.output, "ok: 0 clients\n") << args;
    }
    // TMPDIR is removed for this one command, so --dir alone has to be enough.
    r = trctl("--dir " + dir.path() + " ranges", "env -u TMPDIR ");
    EXPECT_EQ(r.status, 0) << r.output;
    // The reverse case: TMPDIR leads to the running server and --dir to the empty directory.
    // Status 5 shows that --dir wins, and the message must name --dir as the source.
    r = trctl("--dir " + other() + " clients");
    EXPECT_EQ(r.status, 5) << r.output;
    EXPECT_NE(r.output.find("(No such file or directory; the directory came from --dir)"), std::string::npos)
        << r.output;

    // A socket left by a server that was killed: nothing listens there either.
    server.stop(SIGKILL);
    r = trctl("clients");
    EXPECT_EQ(r.status, 5) << r.output;
    EXPECT_TRUE(starts(r.output, "trctl: cannot connect to " + dir.path() +
                                     "/tr/.trctl: no server listens there (Connection refused; the directory came "
                                     "from TMPDIR)\n"))
        << r.output;
}

// No server is started here. Status 2 rather than 5 therefore shows that the arguments are refused
// as a usage error, not as a failed connection.
TEST_F(TrctlDir, DirNeedsOneValue) {
    struct Case {
        const char *args;
        const char *first_line;
    } cases[] = {
        {"clients --dir", "trctl: --dir needs a directory"},
        {"--dir= clients", "trctl: --dir needs a directory"},
        {"--dir /a --dir /b clients", "trctl: --dir given twice: '/a' and '/b'"},
    };
    for (const Case &c : cases) {
        const ToolRun r = trctl(c.args);
        EXPECT_EQ(r.status, 2) << c.args << ": " << r.output;
        EXPECT_EQ(lines_of(r.output).at(0), c.first_line) << c.args;
    }
}

// The same missing directory gives status 5 from trctl but 2 from trserv, and trserv's text adds a
// remark about the library. Both outputs are compared whole, so a change of wording in either tool
// has to be made here too.
TEST_F(TrctlDir, WithoutTmpdirNorTheServiceDirectoryTheErrorSaysWhatToGive) {
    struct stat st {};
    if (stat("/run/trl", &st) == 0) GTEST_SKIP() << "/run/trl exists on this machine: it would be taken";
    const ToolRun r = trctl("clients", "env -u TMPDIR ");
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.output,
              "trctl: TMPDIR is not set and /run/trl (where the service runs trserv) does not exist: name the "
              "server's directory with --dir DIR or TMPDIR\n");
    const ToolRun s = trl::test::run_for_output("env -u TMPDIR " TRSERV_PATH " " + file + " 2>&1");
    EXPECT_EQ(s.status, 2);
    EXPECT_EQ(s.output,
              "trserv: TMPDIR is not set and /run/trl (where the service runs trserv) does not exist: name the "
              "server's directory with --dir DIR or TMPDIR (the library finds the server through TMPDIR)\n");
}

// The control socket is 0600: another user is told who may connect.
TEST_F(TrctlDir, PermissionDeniedNamesTheUserWhoMayConnect) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run trctl as another user";
    const uid_t other = trl::test::unused_uid();
    // Uid 0 would be root, for whom the permission bits checked here are no obstacle.
    ASSERT_NE(other, 0u);
    start();
    // Opens the temporary directory to everyone, so that the refusal comes from the mode of the
    // control socket and not from a directory that the other user cannot pass through.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // Dropping the supplementary groups matters as much as changing the ids: otherwise the command
    // would keep root's groups and might be let in through one of them.
    const std::string as_other = "setpriv --reuid " + std::to_string(other) + " --regid " + std::to_string(other) +
                                 " --clear-groups ";
    const ToolRun r = trctl("reload", as_other);
    EXPECT_EQ(r.status, 5) << r.output;
    EXPECT_EQ(r.output, "trctl: cannot connect to " + server.control_path() + ": permission denied to user uid " +
                            std::to_string(other) +
                            "\ntrctl: the control socket is open to the server's user alone, root (uid 0): run "
                            "trctl as that user or as root\n");
}

TEST_F(TrctlDir, TrservRefusesARelativeDirectory) {
    struct Case {
        std::string env, args, message;
    } cases[] = {
        {"TMPDIR=rel", "schedule", "trserv: TMPDIR 'rel' is a relative path"},
        {"TMPDIR=" + dir.path(), "--dir rel schedule", "trserv: --dir 'rel' is a relative path"},
        {"TMPDIR=./", "schedule", "trserv: TMPDIR './' is a relative path"},
    };
    for (const Case &c : cases) {
        // The command runs inside the temporary directory, so a "rel" made by mistake would appear
        // there, where the stat below looks for it. The --dir case has a valid absolute TMPDIR, so
        // its refusal can only be about the option.
        const ToolRun r = trl::test::run_for_output("env -C " + dir.path() + " " + c.env + " " TRSERV_PATH " " +
                                                    c.args + " 2>&1");
        EXPECT_EQ(r.status, 2) << c.args << ": " << r.output;
        EXPECT_TRUE(starts(r.output, c.message + ": clients in other working directories would not find the "
                                                 "server; give an absolute directory\n"))
            << r.output;
        struct stat st {};
        EXPECT_NE(stat((dir.path() + "/rel").c_str(), &st), 0) << "a relative directory was made";
    }
    // Here --dir is the last word and has no value, which is a usage error as well.
    const ToolRun r = trl::test::run_for_output(TRSERV_PATH " " + file + " --dir 2>&1");
    EXPECT_EQ(r.status, 2) << r.output;
}

// --dir wins over TMPDIR: the harness finds the server under --dir alone.
TEST_F(TrctlDir, TrservServesUnderDir) {
    make_other();
    TempDir &other_dir = *other_;
    other_dir.write("schedule", kSchedule);
    // This server is a local, so it is destroyed before the fixture's second directory, which it
    // uses. The fixture's own start() is not called: that would create the "tr" directory under
    // TMPDIR whose absence is checked below.
    trl::test::ServerProcess elsewhere(other_dir);
    elsewhere.env = {{"TMPDIR", dir.path()}};
    ASSERT_TRUE(elsewhere.start({"--dir", other()})) << elsewhere.log();
    struct stat st {};
    EXPECT_NE(stat((dir.path() + "/tr").c_str(), &st), 0) << "served under TMPDIR as well";
    const ToolRun r = trctl("--dir " + other() + " ranges");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(starts(r.output, "# served from " + other() + "/schedule: 1 time range\n")) << r.output;
}

// Started on a relative path, the server names the file absolutely in
// every report, and a reload reads the same file.
TEST_F(TrctlDir, ARelativeSchedulePathIsReportedAbsolute) {
    // Both settings must be made before start(). "./schedule" means the fixture's file only when
    // the server runs in that directory, and every expected text uses the absolute path in `file`.
    server.workdir = dir.path();
    server.schedule_arg = "./schedule";
    start();
    ToolRun r = trctl("ranges");
    EXPECT_TRUE(starts(r.output, "# served from " + file + ": 1 time range\n")) << r.output;
    r = trctl("ranges --json");
    EXPECT_TRUE(starts(r.output, "{\"file\": \"" + file + "\", ")) << r.output;
    dir.write("schedule", std::string(kSchedule) + "time-range night\n  periodic daily 22:00 to 06:00\n");
    r = trctl("reload");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(starts(r.output, "ok: reloaded " + file + ": ")) << r.output;
    // The count of 1 ties this log line to the start: after the reload the schedule has two
    // ranges.
    EXPECT_NE(server.log().find("serving 1 time range from " + file + " on "), std::string::npos) << server.log();
}

// The doctor's lines: one per check, in this order, each "ok  " or "FAIL" or
// "--  " (not checked), then the verdict.
constexpr const char *kChecks[] = {"directory", "socket directory", "enter", "connect", "server", "TZ"};

// The result of one doctor run. marks has one entry for each name in kChecks, in that order, while
// lines holds the raw output, so the verdict is at index 6, after the six checks.
struct Doctor {
    int status = -1;
    std::vector<std::string> marks;   // per check
    std::vector<std::string> lines;
};

// args is appended directly to "doctor", so it has to begin with a space, as in " --user nobody";
// prefix is the env command and has to end with one.
Doctor doctor(const std::string &args, const std::string &prefix) {
    const ToolRun r = trctl("doctor" + args, prefix);
    Doctor d;
    d.status = r.status;
    d.lines = lines_of(r.output);
    for (std::size_t i = 0; i < std::size(kChecks); ++i) {
        const std::string &line = i < d.lines.size() ? d.lines[i] : "";
        // The mark fills four columns, a space follows, and the name begins at column 5. For "ok
        // TZ: UTC0" this takes "ok  ", and the next check takes 2 + 2 characters from column 5,
        // "TZ: ".
        d.marks.push_back(line.substr(0, 4));
        EXPECT_EQ(line.substr(5, std::string(kChecks[i]).size() + 2), std::string(kChecks[i]) + ": ") << r.output;
    }
    // The one extra line is the verdict.
    EXPECT_EQ(d.lines.size(), std::size(kChecks) + 1) << r.output;
    return d;
}

// Returns an empty text for an index past the end, so a short output fails the comparison instead
// of being read out of bounds.
std::string line_of(const Doctor &d, std::size_t check) { return check < d.lines.size() ? d.lines[check] : ""; }

TEST_F(TrctlDir, DoctorPassesWhereAClientGetsAnswers) {
    start();
    // TZ is fixed for the command, so the last check has a known text whatever zone the machine
    // uses.
    const Doctor d = doctor("", "env TZ=UTC0 ");
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.marks, std::vector<std::string>(6, "ok  "));
    EXPECT_EQ(line_of(d, 0), "ok   directory: '" + dir.path() + "' from TMPDIR, " +
                                 std::to_string(dir.path().size()) + " characters of at most 87");
    EXPECT_EQ(line_of(d, 4), "ok   server: pid " + std::to_string(server.pid()) + " of user " + user_of(geteuid()) +
                                 " answers on its control socket");
    EXPECT_EQ(line_of(d, 5), "ok   TZ: UTC0: a POSIX rule");
    EXPECT_EQ(line_of(d, 6), "an application run as user " + user_of(geteuid()) + " with TMPDIR=" + dir.path() +
                                 " gets answers");
    // Found through --dir, the line says which TMPDIR the applications need.
    const Doctor by_option = doctor(" --dir " + dir.path(), "env -u TMPDIR TZ=UTC0 ");
    EXPECT_EQ(by_option.status, 0);
    EXPECT_EQ(line_of(by_option, 0), "ok   directory: '" + dir.path() + "' from --dir, " +
                                         std::to_string(dir.path().size()) +
                                         " characters of at most 87; applications find the server with TMPDIR=" +
                                         dir.path());
}

// Breaks one thing at a time and expects only the check for it to fail. The three states build on
// each other: a directory writable by all, then a killed server, then its socket removed as well.
TEST_F(TrctlDir, DoctorFailsAnOpenSocketDirectoryAndAMissingOrGoneServer) {
    start();
    const std::string tr = dir.path() + "/tr";
    ASSERT_EQ(chmod(tr.c_str(), 0777), 0);
    Doctor d = doctor("", "env -u TZ ");
    EXPECT_EQ(d.status, 1);
    EXPECT_EQ(d.marks, (std::vector<std::string>{"ok  ", "FAIL", "ok  ", "ok  ", "ok  ", "ok  "}));
    EXPECT_TRUE(starts(line_of(d, 1), "FAIL socket directory: " + tr + " has mode 0777 of user ")) << line_of(d, 1);
    EXPECT_NE(line_of(d, 1).find("chmod go-w " + tr), std::string::npos) << line_of(d, 1);
    EXPECT_EQ(line_of(d, 6), "an application run as user " + user_of(geteuid()) + " with TMPDIR=" + dir.path() +
                                 ": 1 check failed");
    // Put back before the next run; otherwise the socket directory check would fail there too and
    // hide which cause is being tested.
    ASSERT_EQ(chmod(tr.c_str(), 0755), 0);

    server.stop(SIGKILL);   // the socket stays, nothing listens on it
    d = doctor("", "env -u TZ ");
    EXPECT_EQ(d.status, 1);
    // "connect" still passes because the socket file is there; that nobody listens is found by
    // "server", which gets the refused connection.
    EXPECT_EQ(d.marks, (std::vector<std::string>{"ok  ", "ok  ", "ok  ", "ok  ", "FAIL", "ok  "}));
    EXPECT_TRUE(starts(line_of(d, 4), "FAIL server: nothing accepts connections at " + server.server_path() +
                                          " (Connection refused)"))
        << line_of(d, 4);

    ASSERT_EQ(unlink(server.server_path().c_str()), 0);
    d = doctor("", "env -u TZ ");
    EXPECT_EQ(d.status, 1);
    // With the file gone "connect" fails, and "server" depends on it, so it is marked as not
    // checked rather than failed. TZ does not depend on either and is still judged.
    EXPECT_EQ(d.marks, (std::vector<std::string>{"ok  ", "ok  ", "ok  ", "FAIL", "--  ", "ok  "}));
    EXPECT_TRUE(starts(line_of(d, 3), "FAIL connect: no server socket at " + server.server_path() +
                                          " (No such file or directory): "))
        << line_of(d, 3);
    EXPECT_EQ(line_of(d, 4), "--   server: not checked");
}

TEST_F(TrctlDir, DoctorFailsAZoneThatDoesNotExist) {
    start();
    const std::string zones = dir.path() + "/zones";
    ASSERT_EQ(mkdir(zones.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((zones + "/Test").c_str(), 0755), 0);
    // Zone files begin with the magic "TZif". What follows here is no zone data, yet the case
    // expects "ok", so the check must not demand a file that parses completely.
    dir.write("zones/Test/Zone", "TZif and the rest");
    // "Test/Zon" is one letter short of the file made above. "garbage" is no POSIX rule because a
    // rule needs an offset after the name, as in "CET-1".
    struct Case {
        const char *tz;
        int status;
        std::string line;
    } cases[] = {
        {"Test/Zone", 0, "ok   TZ: Test/Zone: zone file " + zones + "/Test/Zone"},
        {"Test/Zon", 1, "FAIL TZ: 'Test/Zon' names no zone file under " + zones +
                            " and is no POSIX rule, so local time is UTC: name a zone that exists, such as "
                            "Europe/Berlin (see " + zones + "), or unset TZ"},
        {"garbage", 1, "FAIL TZ: 'garbage' names no zone file under " + zones},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 0, "ok   TZ: CET-1CEST,M3.5.0,M10.5.0/3: a POSIX rule"},
    };
    for (const Case &c : cases) {
        // TZDIR points at the directory made here, so the outcome does not depend on the zones
        // installed on the machine.
        const Doctor d = doctor("", "env TZDIR=" + zones + " TZ=" + c.tz + " ");
        EXPECT_EQ(d.status, c.status) << c.tz;
        EXPECT_TRUE(starts(line_of(d, 5), c.line)) << line_of(d, 5);
    }
}

// The doctor judges another user by the permission bits against that user's
// uid and groups: nobody may not enter a private directory.
TEST_F(TrctlDir, DoctorFailsAUserWhoMayNotEnter) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: a server of root accepts another user";
    const passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
    const std::string who = user_of(nobody->pw_uid);
    start();
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    Doctor d = doctor(" --user nobody", "env -u TZ ");
    EXPECT_EQ(d.status, 1);
    // The two checks after "enter" need the directory to be reachable, so they are not tried.
    EXPECT_EQ(d.marks, (std::vector<std::string>{"ok  ", "ok  ", "FAIL", "--  ", "--  ", "ok  "}));
    EXPECT_TRUE(starts(line_of(d, 2), "FAIL enter: user " + who + " may not enter " + dir.path() + " (mode 0700 of "))
        << line_of(d, 2);
    EXPECT_NE(line_of(d, 2).find("chmod o+x " + dir.path()), std::string::npos) << line_of(d, 2);
    // Checks that were not made do not count: one FAIL and two "--  " give "1 check failed".
    EXPECT_EQ(line_of(d, 6), "an application run as user " + who + " with TMPDIR=" + dir.path() + ": 1 check failed");

    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // Now the outer directory is open and the socket directory closed. The advice changes with it,
    // from chmod on the outer directory to the --group option.
    ASSERT_EQ(chmod((dir.path() + "/tr").c_str(), 0700), 0);
    d = doctor(" --user nobody", "env -u TZ ");
    EXPECT_EQ(d.status, 1);
    EXPECT_TRUE(starts(line_of(d, 2), "FAIL enter: user " + who + " may not enter " + dir.path() + "/tr (mode 0700"))
        << line_of(d, 2);
    EXPECT_NE(line_of(d, 2).find("--group"), std::string::npos) << line_of(d, 2);

    // Open to everyone, as trserv makes it by default: nobody gets answers.
    ASSERT_EQ(chmod((dir.path() + "/tr").c_str(), 0755), 0);
    // The user is given by number this time; --user takes a name or a uid.
    d = doctor(" --user " + std::to_string(nobody->pw_uid), "env -u TZ ");
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.marks, std::vector<std::string>(6, "ok  "));

    const ToolRun unknown = trctl("doctor --user no-such-user-here");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.output, "trctl: no user 'no-such-user-here'\n");
}

// A server of another user than the application's (and not root) is one the
// library refuses: the socket directory and the server fail.
TEST_F(TrctlDir, DoctorFailsAServerOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run trserv as another user";
    const uid_t other = trl::test::unused_uid();
    ASSERT_NE(other, 0u);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // The user may not make it in root's directory: it is given one.
    const std::string tr = dir.path() + "/tr";
    // Made with mode 0700, yet the doctor is expected to report 0755 below: trserv opens up the
    // directory it finds when it starts.
    ASSERT_EQ(mkdir(tr.c_str(), 0700), 0);
    ASSERT_EQ(chown(tr.c_str(), other, other), 0);
    // Not through the harness, whose readiness request the server refuses
    // (its control socket takes its own user alone).
    const pid_t pid = fork();
    // Must stop the test here: with a pid of -1 the kill in Reaper would go to every process that
    // root may signal.
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Opened while still root, because the other user cannot create files in this directory.
        // The descriptor itself closes on exec, but its copy on standard error stays open for
        // trserv.
        const int log = open((dir.path() + "/other.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (log >= 0) dup2(log, 2);
        // The order is groups, group id, user id: once the user id is given up, the process no
        // longer has the right to change the other two.
        if (setgroups(0, nullptr) != 0 || setresgid(other, other, other) != 0 || setresuid(other, other, other) != 0) {
            // _exit leaves the forked child at once, without running the exit handlers and buffer
            // flushes copied from the test process.
            _exit(3);
        }
        execl(TRSERV_PATH, "trserv", file.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // Ends the server on every way out of the test, including a failed ASSERT, which returns
    // early. Waiting for it also means that it is gone before the fixture removes its directory.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } reaper{pid};
    bool up = false;
    // Tries up to 500 times with a pause of 10 ms, about 5 seconds in all, each time with a fresh
    // client. A successful connect is taken as the sign that the server is ready.
    for (int i = 0; i < 500 && !up; ++i) {
        trl::test::RawClient probe;
        up = probe.connect(server.server_path());
        if (!up) usleep(10000);
    }
    ASSERT_TRUE(up) << "trserv of uid " << other << " did not start";
    Doctor d = doctor("", "env -u TZ ");
    EXPECT_EQ(d.status, 1);
    // "enter" and "connect" pass because root can reach the socket; what fails is who owns the
    // directory and who runs the server.
    EXPECT_EQ(d.marks, (std::vector<std::string>{"ok  ", "FAIL", "ok  ", "ok  ", "FAIL", "ok  "}));
    EXPECT_TRUE(starts(line_of(d, 1), "FAIL socket directory: " + tr + " has mode 0755 of user uid " +
                                          std::to_string(other)))
        << line_of(d, 1);
    // The pid from fork is the server's own, since exec keeps it.
    EXPECT_TRUE(starts(line_of(d, 4), "FAIL server: pid " + std::to_string(pid) + " of user uid " +
                                          std::to_string(other) + " serves " + server.server_path() +
                                          ": the library of user root (uid 0) takes answers only from a server "
                                          "of its own user or root"))
        << line_of(d, 4);
}

}  // namespace
