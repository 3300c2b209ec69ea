// trctl show against a real server and a real library client (the demo
// application): the client's show lines appear on trctl's standard output,
// read from the copy its host log keeps; where they cannot be read, trctl
// says where they went.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tool_run.h"
#include "trctl_show.h"
#include "trserv_fixture.h"

using trl::test::RawClient;
using trl::test::SplitRun;
using trl::test::TempDir;

namespace {

SplitRun trctl(const TempDir &dir, const std::string &args) {
    return trl::test::run_split(dir.path(), std::string(TRCTL_PATH) + " " + args);
}

constexpr const char kSchedule[] =
    "time-range office\n"
    "  periodic weekdays 08:00 to 17:30\n"
    "time-range night\n"
    "  periodic daily 22:00 to 06:00\n";

// The demo application bound to office and night, its log on standard error
// (into a file) and, through the host log, in its recent-lines copy.
class DemoApp {
public:
    // `log`: the application's ZT_LOG.
    explicit DemoApp(const TempDir &dir, const char *log = "stderr", const char *tag = "app")
        : output_(dir.path() + "/" + tag + ".out"), log_(log) {}
    ~DemoApp() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // `as_nobody`: the application runs as user and group 65534 (needs root).
    bool start(bool as_nobody = false) {
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            const int fd = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
            setenv("ZT_LOG", log_, 1);
            execl(TRL_DEMO_APP, TRL_DEMO_APP, "office", "night", static_cast<char *>(nullptr));
            _exit(127);
        }
        // Ready once it has printed its answers: both names are in its table.
        for (int i = 0; i < 100; ++i) {
            const std::string out = trl::test::file_text(output_);
            if (out.find("[app] office") != std::string::npos && out.find("[app] night") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    pid_t pid() const { return pid_; }
    std::string output() const { return trl::test::file_text(output_); }

private:
    std::string output_;
    const char *log_;
    pid_t pid_ = -1;
};

class TrctlShow : public trl::test::TrservFixture {
protected:
    TrctlShow() : TrservFixture(kSchedule) {}
    void SetUp() override {
        alarm(60);
        TrservFixture::SetUp();
        start();
    }
    void TearDown() override { alarm(0); }
};

bool active_or_inactive(const std::string &line, const std::string &name) {
    return line == "time-range entry: " + name + " (active)" || line == "time-range entry: " + name + " (inactive)";
}

TEST_F(TrctlShow, PrintsTheClientsTableAndCounters) {
    DemoApp app(dir);
    ASSERT_TRUE(app.start()) << app.output();
    const std::string pid = std::to_string(app.pid());

    SplitRun r = trctl(dir, "show " + pid + " table");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 10u) << r.out;
    EXPECT_EQ(lines[0], "ok: sent show to #1 trl_demo_app (pid " + pid + ")");
    EXPECT_EQ(lines[1], "== pid " + pid + " trl_demo_app ==");
    EXPECT_EQ(lines[2], "Client trl_demo_app:");
    // Slot order: office came first. Carriage returns are gone.
    EXPECT_TRUE(active_or_inactive(lines[3], "office")) << lines[3];
    EXPECT_EQ(lines[4].rfind("  absolute start ", 0), 0u) << lines[4];
    EXPECT_EQ(lines[5], "  periodic Weekdays 8:00 to 17:30 ");
    EXPECT_TRUE(active_or_inactive(lines[6], "night")) << lines[6];
    // The server serves a night across midnight as two periods.
    EXPECT_EQ(lines[8], "  periodic Daily 0:00 to 6:00 ");
    EXPECT_EQ(lines[9], "  periodic Daily 22:00 to 23:59 ");

    // By name, the counters: they end with their last counter line.
    r = trctl(dir, "show trl_demo_app stat");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\n== pid " + pid + " trl_demo_app ==\ntrl_demo_app memory statistics:\nTRL_MTYPE_FIRST      : 0\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("TRL_MTYPE_TIME_RANGE : 2\nTRL_MTYPE_PERIOD     : 3\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 25), "TRL_MTYPE_LAST       : 0\n") << r.out;

    // Only what the request brought: a second show prints one table, not two.
    r = trctl(dir, "show " + pid + " table");
    EXPECT_EQ(r.out.find("Client trl_demo_app:"), r.out.rfind("Client trl_demo_app:")) << r.out;

    // The copy the lines were read from is the client's alone.
    struct stat st{};
    ASSERT_EQ(lstat((dir.path() + "/tr/log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(lstat((dir.path() + "/tr/log/" + pid).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Two clients of one name: each block is headed by its own pid, in the
// server's order.
TEST_F(TrctlShow, HeadsEachClientsBlockWithItsPidAndName) {
    DemoApp first(dir, "stderr", "first"), second(dir, "stderr", "second");
    ASSERT_TRUE(first.start()) << first.output();
    ASSERT_TRUE(second.start()) << second.output();
    const std::string a = std::to_string(first.pid()), b = std::to_string(second.pid());

    const SplitRun r = trctl(dir, "show trl_demo_app stat");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::size_t head_a = r.out.find("\n== pid " + a + " trl_demo_app ==\ntrl_demo_app memory statistics:\n");
    const std::size_t head_b = r.out.find("\n== pid " + b + " trl_demo_app ==\ntrl_demo_app memory statistics:\n");
    ASSERT_NE(head_a, std::string::npos) << r.out;
    ASSERT_NE(head_b, std::string::npos) << r.out;
    // Each block whole under its head: the first ends before the second begins.
    EXPECT_LT(r.out.find("TRL_MTYPE_LAST", head_a), head_b) << r.out;
    EXPECT_NE(r.out.find("TRL_MTYPE_LAST", head_b), std::string::npos) << r.out;
}

// A client whose log is off: its lines were dropped, and trctl says so
// instead of pointing at a log that never got them.
TEST_F(TrctlShow, SaysTheLinesWereDroppedWhenTheClientsLogIsOff) {
    // The application's answers go nowhere either: wait for its binds.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("ZT_LOG", "off", 1);
        execl(TRL_DEMO_APP, TRL_DEMO_APP, "office", static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string list;
    for (int i = 0; i < 100; ++i) {
        list = server.control("clients");
        if (list.find("bindings 1: office") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(list.find("bindings 1: office"), std::string::npos) << list;
    const std::string p = std::to_string(pid);
    const SplitRun r = trctl(dir, "show " + p + " table");
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok: sent show to #1 trl_demo_app (pid " + p + ")\n");
    EXPECT_EQ(r.err, "trctl: pid " + p + "'s show was dropped: its log is off (ZT_LOG=off), so the lines went nowhere\n");
}

// The server runs as root; an application of another user reaches it with
// the default modes and gets real answers.
TEST_F(TrctlShow, AnApplicationOfAnotherUserIsServed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the application as another user";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    DemoApp app(dir);
    ASSERT_TRUE(app.start(true)) << app.output();
    const std::string pid = std::to_string(app.pid());
    std::string list;
    for (int i = 0; i < 100; ++i) {
        list = server.control("clients");
        if (list.find("bindings 2: office night\n") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(list, "ok: 1 client\npid " + pid + " name trl_demo_app flags 0 bindings 2: office night\n");
    bool answered = false;
    for (int i = 0; i < 100 && !answered; ++i) {
        const std::string out = app.output();
        answered = out.find("-> inside") != std::string::npos || out.find("-> outside") != std::string::npos;
        if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(answered) << app.output();
}

// A client whose log keeps no copy (here a bare protocol client, as on
// another platform): the request is sent and trctl says where the lines went.
TEST_F(TrctlShow, SaysWhereTheLinesWentWithoutACopy) {
    RawClient c;
    const pid_t child = c.connect_from_child(server.server_path());
    ASSERT_GT(child, 0);
    ASSERT_TRUE(c.send_info("remote", static_cast<uint32_t>(child)));
    const std::string pid = std::to_string(child);
    const SplitRun r = trctl(dir, "show " + pid + " table");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok: sent show to #1 remote (pid " + pid + ")\n");
    EXPECT_EQ(r.err, "trctl: pid " + pid + "'s show went to its platform log (syslog on this host); no copy under " +
                         dir.path() + "/tr/log\n");
    trl::test::Message m;
    ASSERT_TRUE(c.read(m));
    EXPECT_EQ(m.type, TR_MSG_LIB_SHOW);
}

// A copy that is a link, or another user's, is not read: what it holds
// never reaches the operator's screen.
TEST_F(TrctlShow, RefusesACopyThatIsALinkOrAnotherUsers) {
    RawClient c;
    const pid_t child = c.connect_from_child(server.server_path());
    ASSERT_GT(child, 0);
    ASSERT_TRUE(c.send_info("remote", static_cast<uint32_t>(child)));
    const std::string pid = std::to_string(child);
    const std::string log = dir.path() + "/tr/log";
    ASSERT_EQ(mkdir(log.c_str(), 0700), 0);
    dir.write("forged", "Client forged:\n  periodic nowhere\n");

    ASSERT_EQ(symlink((dir.path() + "/forged").c_str(), (log + "/" + pid).c_str()), 0);
    SplitRun r = trctl(dir, "show " + pid + " table");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("forged"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "trctl: pid " + pid + "'s show went to its platform log (syslog on this host); its copy " + log +
                         "/" + pid + " is refused: a symbolic link\n");

    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the copy to another user";
    uid_t other = 40000;
    while (getpwuid(other) != nullptr) ++other;
    ASSERT_EQ(unlink((log + "/" + pid).c_str()), 0);
    ASSERT_EQ(rename((dir.path() + "/forged").c_str(), (log + "/" + pid).c_str()), 0);
    ASSERT_EQ(chown((log + "/" + pid).c_str(), other, other), 0);
    r = trctl(dir, "show " + pid + " table");
    EXPECT_EQ(r.out.find("forged"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("is refused: it belongs to user " + std::to_string(other)), std::string::npos) << r.err;
}

// A hard link, a FIFO or a directory under the client's name: refused at
// once, said, exit 0 as when there is no copy; nothing hangs.
TEST_F(TrctlShow, RefusesACopyThatIsAHardLinkAFifoOrADirectory) {
    RawClient c;
    const pid_t child = c.connect_from_child(server.server_path());
    ASSERT_GT(child, 0);
    ASSERT_TRUE(c.send_info("remote", static_cast<uint32_t>(child)));
    const std::string pid = std::to_string(child);
    const std::string log = dir.path() + "/tr/log";
    const std::string copy = log + "/" + pid;
    ASSERT_EQ(mkdir(log.c_str(), 0700), 0);
    dir.write("forged", "Client forged:\n  periodic nowhere\n");
    ASSERT_EQ(chmod((dir.path() + "/forged").c_str(), 0600), 0);
    struct Case {
        const char *what;
        std::function<int()> make;
        std::string why;
    } cases[] = {
        {"hard link", [&] { return link((dir.path() + "/forged").c_str(), copy.c_str()); }, "a hard link (2 names)"},
        {"FIFO", [&] { return mkfifo(copy.c_str(), 0600); }, "not a regular file"},
        {"directory", [&] { return mkdir(copy.c_str(), 0700); }, "not a regular file"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(k.make(), 0) << std::strerror(errno);
        const SplitRun r = trctl(dir, "show " + pid + " table");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "ok: sent show to #1 remote (pid " + pid + ")\n");
        EXPECT_EQ(r.err, "trctl: pid " + pid + "'s show went to its platform log (syslog on this host); its copy " +
                             copy + " is refused: " + k.why + "\n");
        ASSERT_EQ(std::system(("rm -rf " + copy).c_str()), 0);
    }
}

// The pids come from the answer's targets line, never from its prose: a
// client's name may look like a pid, and rewording the text changes nothing.
TEST(ShowPids, FromTheServersTargetsLine) {
    struct Case {
        const char *reply;
        std::vector<long> pids;
    } cases[] = {
        {"ok: sent show to #1 app (pid 123)\ntargets: 123\n", {123}},
        {"ok: sent show to #1 app (pid 123, claims 9)\nsent show to #2 app (pid 77)\ntargets: 123 77\n", {123, 77}},
        {"ok: sent show to #4 (process 55)\ntargets: 55\n", {55}},
        {"ok: sent show to #1 x (pid 1) (pid 321)\ntargets: 321\n", {321}},
        {"ok: sent show to #1 app (pid 123)\n", {}},
        {"fail: no client with the name or pid 'x'\n", {}},
        {"fail: x\ntargets: 5\n", {}},
        {"ok: sent show to #1 app (pid 123)\ntargets: abc\n", {}},
    };
    for (const Case &c : cases) EXPECT_EQ(trl::tools::show_pids(c.reply), c.pids) << c.reply;
}

// A file emptied while the show arrives is read again from its start.
TEST(ReadShow, StartsAgainWhenTheCopyWasEmptied) {
    TempDir dir("trl-tools.", TempDir::kBecomeTmpdir);
    ASSERT_EQ(mkdir((dir.path() + "/tr").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir.path() + "/tr/log").c_str(), 0700), 0);
    const std::string file = dir.path() + "/tr/log/4242";
    {
        std::ofstream(file) << std::string(1000, 'z') << "\n";
    }
    trl::tools::ShowRequest request = trl::tools::begin_show(dir.path(), trl::tools::ShowKind::Stat);
    ASSERT_EQ(request.sizes.at(4242), 1001);
    {
        std::ofstream(file) << "[TRL]:noise\napp memory statistics:\n[TRL]:more noise\nTRL_MTYPE_FIRST      : 0\n"
                               "TRL_MTYPE_LAST       : 0\nafter\n";
    }
    const trl::tools::ShowLines show = trl::tools::read_show(request, 4242, 500);
    EXPECT_TRUE(show.complete);
    const std::vector<std::string> want = {"app memory statistics:", "TRL_MTYPE_FIRST      : 0",
                                           "TRL_MTYPE_LAST       : 0"};
    EXPECT_EQ(show.lines, want);
    EXPECT_NE(show.problem.find("was emptied as the show arrived"), std::string::npos) << show.problem;
}

// The log directory of a TempDir, made as the writer makes it.
std::string make_log_dir(const TempDir &dir) {
    EXPECT_EQ(mkdir((dir.path() + "/tr").c_str(), 0700), 0);
    EXPECT_EQ(mkdir((dir.path() + "/tr/log").c_str(), 0700), 0);
    return dir.path() + "/tr/log/4242";
}

void append(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::app) << text; }

const std::vector<std::string> kCounters = {"app memory statistics:", "TRL_MTYPE_FIRST      : 0",
                                            "TRL_MTYPE_TIME_RANGE : 1", "TRL_MTYPE_LAST       : 0"};

// The copy was full after it was noted: the writer renamed it to <pid>.1 and
// began a new one. The show's first lines are in the old file, the rest in
// the new one; all of them are read, nothing is said to be missing.
TEST(ReadShow, ReadsTheNotedCopyRenamedSinceThenTheNewOne) {
    TempDir dir("trl-tools.", TempDir::kBecomeTmpdir);
    const std::string file = make_log_dir(dir);
    append(file, std::string(1000, 'z') + "\n");
    const trl::tools::ShowRequest request = trl::tools::begin_show(dir.path(), trl::tools::ShowKind::Stat);
    append(file, "[TRL]:noise\napp memory statistics:\nTRL_MTYPE_FIRST      : 0\n");
    ASSERT_EQ(rename(file.c_str(), (file + ".1").c_str()), 0);
    append(file, "TRL_MTYPE_TIME_RANGE : 1\nTRL_MTYPE_LAST       : 0\n");
    const trl::tools::ShowLines show = trl::tools::read_show(request, 4242, 2000);
    EXPECT_TRUE(show.complete);
    EXPECT_EQ(show.lines, kCounters);
    EXPECT_EQ(show.problem, "");
}

// Renamed twice since noted: the noted file is gone, the new one is read
// from its start, and trctl says lines may be missing.
TEST(ReadShow, SaysSoWhenTheNotedCopyIsGone) {
    TempDir dir("trl-tools.", TempDir::kBecomeTmpdir);
    const std::string file = make_log_dir(dir);
    append(file, std::string(1000, 'z') + "\n");
    const trl::tools::ShowRequest request = trl::tools::begin_show(dir.path(), trl::tools::ShowKind::Stat);
    // Held open, so that no new file gets its inode number again.
    const int noted = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(noted, 0);
    ASSERT_EQ(rename(file.c_str(), (file + ".1").c_str()), 0);
    append(file, "lost\n");
    ASSERT_EQ(rename(file.c_str(), (file + ".1").c_str()), 0);
    append(file, "app memory statistics:\nTRL_MTYPE_LAST       : 0\n");
    const trl::tools::ShowLines show = trl::tools::read_show(request, 4242, 2000);
    EXPECT_TRUE(show.complete);
    EXPECT_EQ(show.lines, (std::vector<std::string>{"app memory statistics:", "TRL_MTYPE_LAST       : 0"}));
    EXPECT_NE(show.problem.find("was begun anew more than once as the show arrived"), std::string::npos)
        << show.problem;    close(noted);
}

// True once this process holds `path` open (the reader has it).
bool held_open(const std::string &path) {
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return false;
    bool found = false;
    while (const dirent *e = readdir(d)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) found = true;
    }
    closedir(d);
    return found;
}

// Renamed while the reader holds it open: the reader reads it to its end,
// then goes on with the new file.
TEST(ReadShow, FollowsTheCopyRenamedWhileItIsRead) {
    TempDir dir("trl-tools.", TempDir::kBecomeTmpdir);
    const std::string file = make_log_dir(dir);
    append(file, "earlier\n");
    const trl::tools::ShowRequest request = trl::tools::begin_show(dir.path(), trl::tools::ShowKind::Stat);
    append(file, "app memory statistics:\nTRL_MTYPE_FIRST      : 0\n");
    trl::tools::ShowLines show;
    std::thread reader([&] { show = trl::tools::read_show(request, 4242, 10000); });
    for (int i = 0; i < 5000 && !held_open(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    append(file, "TRL_MTYPE_TIME_RANGE : 1\n");
    ASSERT_EQ(rename(file.c_str(), (file + ".1").c_str()), 0);
    append(file, "TRL_MTYPE_LAST       : 0\n");
    reader.join();
    EXPECT_TRUE(show.complete) << show.problem;
    EXPECT_EQ(show.lines, kCounters);
    EXPECT_EQ(show.problem, "");
}

}  // namespace
