// trserv among neighbours that do not play fair: a socket directory others
// could tamper with, a socket path swapped under it, clients that lie about
// their pid, put control bytes in names, bind without end, never read, or
// take every descriptor it has; and a TMPDIR no client could reach.
#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "control_protocol.h"
#include "trserv_fixture.h"

using trl::test::Message;
using trl::test::RawClient;
using trl::test::ServerProcess;
using trl::test::TempDir;

namespace {

constexpr const char kSchedule[] =
    "time-range office\n"
    "  periodic weekdays 08:00 to 17:30\n"
    "  periodic Saturday 09:00 to 12:00\n";

std::string hundred_periods() {
    std::string text = "time-range big\n";
    for (int i = 0; i < 100; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "  periodic mon %d:%02d to 23:00\n", i / 60, i % 60);
        text += line;
    }
    return text;
}

std::size_t count(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

mode_t mode_of(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

const std::string kMe = std::to_string(getpid());

class Hardening : public trl::test::TrservFixture {
protected:
    Hardening() : TrservFixture(kSchedule) {}
    // Start that must fail: false from start, a nonzero exit, the error in
    // the log and no socket left.
    void expect_refused(const std::string &error) {
        EXPECT_FALSE(server.start()) << server.log();
        EXPECT_TRUE(WIFEXITED(server.last_status()) && WEXITSTATUS(server.last_status()) != 0);
        EXPECT_NE(server.log().find(error), std::string::npos) << server.log();
        EXPECT_EQ(mode_of(server.server_path()), 0u);
    }
    // Opens `n` raw connections and keeps them in `held`: more than a low
    // descriptor limit lets trserv serve.
    void hold_connections(std::vector<std::unique_ptr<RawClient>> &held, int n) {
        for (int i = 0; i < n; ++i) {
            auto c = std::make_unique<RawClient>();
            ASSERT_TRUE(c->connect(server.server_path())) << i;
            held.push_back(std::move(c));
        }
    }
};

TEST_F(Hardening, SocketDirectoryOthersCouldTamperWithIsRefused) {
    struct Case {
        const char *what;
        std::function<void(const std::string &tr)> make;
        std::string error;
    } cases[] = {
        {"symbolic link to a directory of ours",
         [](const std::string &tr) {
             ASSERT_EQ(mkdir((tr + ".real").c_str(), 0700), 0);
             ASSERT_EQ(symlink((tr + ".real").c_str(), tr.c_str()), 0);
         },
         ": is a symbolic link or not a directory"},
        {"group-writable",
         [](const std::string &tr) {
             ASSERT_EQ(mkdir(tr.c_str(), 0700), 0);
             ASSERT_EQ(chmod(tr.c_str(), 0770), 0);
         },
         ": writable by group or others (mode 0770); make it 0700"},
        {"world-writable and sticky",
         [](const std::string &tr) {
             ASSERT_EQ(mkdir(tr.c_str(), 0700), 0);
             ASSERT_EQ(chmod(tr.c_str(), 01777), 0);
         },
         ": writable by group or others (mode 1777); make it 0700"},
        {"a file", [](const std::string &tr) { ASSERT_EQ(std::system(("touch " + tr).c_str()), 0); },
         ": is a symbolic link or not a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir scratch("trl-tools.", TempDir::kBecomeTmpdir);
        scratch.write("schedule", kSchedule);
        ServerProcess s(scratch);
        const std::string tr = scratch.path() + "/tr";
        c.make(tr);
        EXPECT_FALSE(s.start()) << s.log();
        EXPECT_TRUE(WIFEXITED(s.last_status()) && WEXITSTATUS(s.last_status()) == 1);
        EXPECT_NE(s.log().find("trserv: " + tr + c.error), std::string::npos) << s.log();
        EXPECT_EQ(mode_of(s.server_path()), 0u);
    }
}

TEST_F(Hardening, SocketDirectoryOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the directory to another user";
    const std::string tr = dir.path() + "/tr";
    ASSERT_EQ(mkdir(tr.c_str(), 0700), 0);
    ASSERT_EQ(chown(tr.c_str(), 65534, 65534), 0);
    expect_refused("trserv: " + tr + ": owned by user 65534, not by this server's user 0");
}

// A process that swaps a socket path for a symbolic link between bind and a
// chmod by path would have the chmod change the link's target. The shim
// plays that process at every chmod of a socket file; the targets keep
// their modes because the server never changes a mode by path.
TEST_F(Hardening, SocketModesComeFromBindNotFromAChangeByPath) {
    const std::string victims = dir.path() + "/victims";
    ASSERT_EQ(mkdir(victims.c_str(), 0700), 0);
    for (const char *name : {"/victim.trserv", "/victim.trctl"}) {
        dir.write("victims" + std::string(name), "precious\n");
        ASSERT_EQ(chmod((victims + name).c_str(), 0640), 0);
    }
    const char *asan = std::getenv("ASAN_OPTIONS");
    server.env = {{"LD_PRELOAD", CHMOD_SWAP_SHIM},
                  {"TRL_TEST_VICTIM_DIR", victims},
                  {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
    const bool started = server.start();
    EXPECT_EQ(mode_of(victims + "/victim.trserv") & 07777, 0640u);
    EXPECT_EQ(mode_of(victims + "/victim.trctl") & 07777, 0640u);
    ASSERT_TRUE(started) << server.log();
    // Modes as umask and bind made them: clients of the same user (and root)
    // reach the server socket; the control socket is the owner's only.
    EXPECT_TRUE(S_ISSOCK(mode_of(server.server_path())));
    EXPECT_EQ(mode_of(server.server_path()) & 07777, 0666u);
    EXPECT_TRUE(S_ISSOCK(mode_of(server.control_path())));
    EXPECT_EQ(mode_of(server.control_path()) & 07777, 0600u);
    auto c = client("app");
    EXPECT_EQ(bind(*c, "office", 4).size(), 4u);
}

// Connects to `path` from a child running as user and group 65534 with the
// supplementary groups `groups`: 0 when it got through, else the errno.
int connect_as_nobody(const std::string &path, const std::vector<gid_t> &groups) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (setgroups(groups.size(), groups.data()) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(250);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        _exit(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 ? 0 : errno);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

gid_t gid_of(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_gid : static_cast<gid_t>(-1);
}

// By default the daemons of every user reach the server: the directory may
// be entered, the socket written; the control socket stays the owner's. An
// existing private directory is opened as well.
TEST_F(Hardening, EveryUserMayConnectByDefaultTheControlSocketStaysTheOwners) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string tr = dir.path() + "/tr";
    ASSERT_EQ(mkdir(tr.c_str(), 0700), 0);
    start();
    EXPECT_EQ(mode_of(tr) & 07777, 0755u);
    EXPECT_EQ(mode_of(server.server_path()) & 07777, 0666u);
    EXPECT_EQ(mode_of(server.control_path()) & 07777, 0600u);
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    EXPECT_EQ(connect_as_nobody(server.server_path(), {}), 0);
    EXPECT_EQ(connect_as_nobody(server.control_path(), {}), EACCES);
}

// --group NAME: the directory and the socket belong to that group and let
// no one else in.
TEST_F(Hardening, GroupOptionLetsOnlyThatGroupConnect) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // Not 65534: that is the connecting child's own group.
    const struct group *g = getgrnam("daemon");
    if (g == nullptr) g = getgrnam("bin");
    ASSERT_NE(g, nullptr) << "no group to test with";
    const gid_t gid = g->gr_gid;
    const std::string name = g->gr_name;
    if (geteuid() != 0 && getegid() != gid) GTEST_SKIP() << "needs root to give the directory to " << name;
    start({"--group", name});
    const std::string tr = dir.path() + "/tr";
    EXPECT_EQ(mode_of(tr) & 07777, 02750u);
    EXPECT_EQ(gid_of(tr), gid);
    EXPECT_EQ(mode_of(server.server_path()) & 07777, 0660u);
    EXPECT_EQ(gid_of(server.server_path()), gid);
    EXPECT_EQ(mode_of(server.control_path()) & 07777, 0600u);
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    const gid_t other = gid + 1;
    EXPECT_EQ(connect_as_nobody(server.server_path(), {other}), EACCES);
    EXPECT_EQ(connect_as_nobody(server.server_path(), {gid}), 0);
    // And back to everyone on the next start without the option.
    server.stop();
    start();
    EXPECT_EQ(mode_of(tr) & 07777, 0755u);
    EXPECT_EQ(connect_as_nobody(server.server_path(), {other}), 0);
}

// A service manager that does not read its notification socket: the
// server serves all the same, and says once that the notice was lost.
TEST_F(Hardening, ANotificationSocketThatIsFullDoesNotStopTheServer) {
    const std::string path = dir.path() + "/notify";
    const int receiver = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(receiver, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    const int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    while (sendto(sender, "x", 1, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 1) {
    }
    ASSERT_EQ(errno, EAGAIN);
    close(sender);
    server.env = {{"NOTIFY_SOCKET", path}};
    start();   // the control socket accepts even while the loop would wait
    auto c = client("app");
    const bool served = bind(*c, "office", 4).size() == 4u;
    EXPECT_TRUE(served) << server.log();
    if (!served) server.stop(SIGKILL);   // stuck in sendto: SIGTERM would not end it
    EXPECT_EQ(count(server.log(), "trserv: cannot notify the service manager: " + path + ": " +
                                      std::strerror(EAGAIN) + "\n"),
              1u)
        << server.log();
    server.stop();
    EXPECT_TRUE(WIFEXITED(server.last_status()) && WEXITSTATUS(server.last_status()) == 0);
    close(receiver);
}

// The library finds the server only under a TMPDIR of at most 87 characters.
TEST(TrservTmpdir, LongestReachableTmpdirIsServedOneMoreIsRefused) {
    {
        TempDir longest("trl-tools.", 87, TempDir::kBecomeTmpdir);
        ASSERT_EQ(longest.path().size(), 87u);
        longest.write("schedule", kSchedule);
        ServerProcess s(longest);
        ASSERT_TRUE(s.start()) << s.log();
        RawClient c;
        ASSERT_TRUE(c.connect(s.server_path()));
        ASSERT_TRUE(c.send_info("app", static_cast<uint32_t>(getpid())));
        ASSERT_TRUE(c.send_bind("office"));
        Message m;
        EXPECT_TRUE(c.read(m));
    }
    TempDir too_long("trl-tools.", 88, TempDir::kBecomeTmpdir);
    ASSERT_EQ(too_long.path().size(), 88u);
    too_long.write("schedule", kSchedule);
    ServerProcess s(too_long);
    EXPECT_FALSE(s.start()) << s.log();
    EXPECT_TRUE(WIFEXITED(s.last_status()) && WEXITSTATUS(s.last_status()) == 1);
    EXPECT_NE(s.log().find("trserv: TMPDIR has 88 characters; clients find the server only under a TMPDIR of at "
                           "most 87"),
              std::string::npos)
        << s.log();
    struct stat st {};
    EXPECT_NE(stat(s.server_path().c_str(), &st), 0);
}

// A client may claim any pid ("init", pid 1); show and debug go by the pid
// the kernel reports, and the listing shows the claim as a warning.
TEST_F(Hardening, ShowAndDebugTargetThePeersRealPidNotTheClaimedOne) {
    start();
    RawClient liar;
    const pid_t real = liar.connect_from_child(server.server_path());
    ASSERT_GT(real, 0);
    ASSERT_TRUE(liar.send_info("init", 1));
    ASSERT_EQ(bind(liar, "office", 4).size(), 4u);
    auto honest = client("honest");
    ASSERT_EQ(bind(*honest, "office", 4).size(), 4u);
    const std::string pid = std::to_string(real);

    EXPECT_EQ(server.control("show 1 table"), "fail: no client with the name or pid '1'\n");
    // The targets line names the kernel's pid, which trctl reads its show by.
    const std::string shown = server.control("show " + pid + " table");
    EXPECT_EQ(shown, "ok: sent show to #1 init (pid " + pid + ", claims 1)\ntargets: " + pid + "\n");
    const trl::tools::control::Reply parsed = trl::tools::control::parse_reply(shown);
    EXPECT_EQ(parsed.targets, std::vector<long>{static_cast<long>(real)});
    EXPECT_EQ(parsed.text, "ok: sent show to #1 init (pid " + pid + ", claims 1)\n");
    Message m;
    ASSERT_TRUE(liar.read(m));
    EXPECT_EQ(m.type, TR_MSG_LIB_SHOW);
    EXPECT_EQ(server.control("debug " + kMe + " msg on"), "ok: sent debug to #2 honest (pid " + kMe + ")\n");
    ASSERT_TRUE(honest->read(m));
    EXPECT_EQ(m.type, TR_MSG_LIB_DEBUG);
    Message none;
    EXPECT_FALSE(liar.read(none, 200));

    const std::string list = server.control("clients");
    EXPECT_EQ(list, "ok: 2 clients\npid " + pid + " name init flags 0 (warning: claims pid 1) bindings 1: office\npid " +
                        kMe + " name honest flags 0 bindings 1: office\n");
}

// A newline in a client name or a bound name must not forge a line in the
// listing or the log.
TEST_F(Hardening, NamesFromClientsArePrintedWithControlBytesEscaped) {
    start();
    auto c = client("ev\nil");
    const std::string forged = "x\npid 1 name root";
    ASSERT_EQ(bind(*c, forged, 1).size(), 1u);
    ASSERT_EQ(bind(*c, "tab\there\x1b", 1).size(), 1u);
    const std::string list = server.control("clients");
    EXPECT_EQ(list, "ok: 1 client\npid " + kMe + " name ev\\nil flags 0 bindings 2: x\\npid 1 name root tab\\there\\x1b"
                    " not served 2: x\\npid 1 name root tab\\there\\x1b\n");
    ASSERT_TRUE(c->send_bind(forged, TR_MSG_UNBIND_TIME_RANGE));
    ASSERT_EQ(bind(*c, "office", 4).size(), 4u);   // the unbind is in by now
    EXPECT_EQ(server.control("clients"),
              "ok: 1 client\npid " + kMe + " name ev\\nil flags 0 bindings 2: tab\\there\\x1b office not served 1: "
              "tab\\there\\x1b\n");
    const std::string log = server.log();
    EXPECT_NE(log.find("trserv: client #1 is ev\\nil (pid "), std::string::npos) << log;
    EXPECT_NE(log.find("trserv: #1 ev\\nil (pid " + kMe + ") binds x\\npid 1 name root (not configured)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("unbinds x\\npid 1 name root\n"), std::string::npos) << log;
    // Every line of the log is the server's own.
    std::istringstream lines(log);
    const std::regex own("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2} trserv: .*");
    for (std::string line; std::getline(lines, line);) EXPECT_TRUE(std::regex_match(line, own)) << line;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
}

// Past the cap a bind is refused, logged and listed; the refused names are
// answered in their order as unbinds make room, and a name bound already is
// still answered.
TEST_F(Hardening, BindsPastThePerClientCapWaitUntilThereIsRoom) {
    start();
    auto c = client("greedy");
    // Every name answered by a delete (none is configured), 4096 of them.
    for (int i = 0; i < 4096; ++i) ASSERT_TRUE(c->send_bind("n" + std::to_string(i)));
    Message m;
    for (int i = 0; i < 4096; ++i) ASSERT_TRUE(c->read(m)) << i;
    for (const char *name : {"office", "r2", "office", "r3"}) ASSERT_TRUE(c->send_bind(name));
    EXPECT_FALSE(c->read(m, 300));
    EXPECT_EQ(bind(*c, "n17", 1).size(), 1u);
    std::string list = server.control("clients");
    EXPECT_NE(list.find(" n4095 refused 4 waiting 3: office r2 r3 not served 4096: n0 n1 "), std::string::npos)
        << list.substr(list.size() - 200);

    // An unbind makes room: its delete, then the first waiting name's answer.
    ASSERT_TRUE(c->send_bind("n5", TR_MSG_UNBIND_TIME_RANGE));
    std::vector<Message> got;
    while (got.size() < 5 && c->read(m)) got.push_back(m);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].type, TR_MSG_TIME_RANGE_DEL);
    EXPECT_EQ(got[0].name, "n5");
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].name, "office") << i;
    EXPECT_EQ(got[4].type, TR_MSG_TIME_RANGE_UPDATE);
    EXPECT_TRUE(quiet(*c));
    // A waiting name the client unbinds is not answered later.
    ASSERT_EQ(bind_until_quiet(*c, "r3").size(), 0u);   // refused again: the count grows
    ASSERT_TRUE(c->send_bind("r3", TR_MSG_UNBIND_TIME_RANGE));
    ASSERT_TRUE(c->read(m));
    EXPECT_EQ(m.name, "r3");
    ASSERT_TRUE(c->send_bind("n6", TR_MSG_UNBIND_TIME_RANGE));
    got.clear();
    while (c->read(m, 300)) got.push_back(m);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "n6");
    EXPECT_EQ(got[1].name, "r2");
    list = server.control("clients");
    EXPECT_NE(list.find("bindings 4096: n0 n1 n2 n3 n4 n7 "), std::string::npos) << list.substr(0, 200);
    EXPECT_NE(list.find(" n4095 office r2 refused 5 waiting 0: not served 4095: n0 n1 "), std::string::npos)
        << list.substr(list.size() - 200);
    EXPECT_EQ(list.substr(list.size() - 10), " n4095 r2\n");
    const std::string json = server.control("clients --json");
    EXPECT_NE(json.find("\"office\", \"r2\"], \"unserved\": [\"n0\", \"n1\", "), std::string::npos)
        << json.substr(json.size() - 200);
    const std::string tail = "\"n4095\", \"r2\"], \"unread\": 0, \"slowed\": false, \"refused\": 5, \"waiting\": []}]}\n";
    EXPECT_EQ(json.substr(json.size() - tail.size()), tail);
}

// The waiting names are bounded: past 64 the refusals are only counted.
TEST_F(Hardening, RefusedNamesWaitingAreBounded) {
    start();
    auto c = client("greedy");
    for (int i = 0; i < 4096; ++i) ASSERT_TRUE(c->send_bind("n" + std::to_string(i)));
    Message m;
    for (int i = 0; i < 4096; ++i) ASSERT_TRUE(c->read(m)) << i;
    for (int i = 0; i < 70; ++i) ASSERT_TRUE(c->send_bind("w" + std::to_string(i)));
    EXPECT_EQ(bind(*c, "n0", 1).size(), 1u);   // the refusals are in
    const std::string list = server.control("clients");
    EXPECT_NE(list.find(" refused 70 waiting 64: w0 w1 "), std::string::npos) << list.substr(list.size() - 400);
    EXPECT_NE(list.find(" w62 w63 not served 4096: n0 "), std::string::npos) << list.substr(list.size() - 400);
    EXPECT_EQ(list.find(" w64"), std::string::npos);
}

// Each client's queue has its bound, and all of them together have another:
// past it the longest queue goes, though it is under its own bound.
TEST_F(Hardening, AllQueuesTogetherAreBoundedTheLongestIsDropped) {
    dir.write("schedule", hundred_periods() + kSchedule);
    constexpr std::size_t kTotal = 262144;
    start({"--queue-limit", "1048576", "--queue-total", std::to_string(kTotal)});
    auto reader = client("reader");
    auto small = client("small");
    auto large = client("large");
    // The size of one answer to a bind of "big".
    ASSERT_TRUE(reader->send_bind("big"));
    std::size_t answer = 0;
    Message m;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(reader->read(m));
        answer += m.len;
    }
    // "small" asks for a fifth of the total bound: its queue, even at twice
    // that in memory, is never the longest when the total is passed.
    const std::size_t small_binds = kTotal / 5 / answer;
    for (std::size_t i = 0; i < small_binds; ++i) ASSERT_TRUE(small->send_bind("big"));
    bool dropped = false;
    for (int i = 0; i < 4000 && !dropped; ++i) dropped = !large->send_bind("big");
    EXPECT_TRUE(dropped || large->closed_by_server());
    const std::string log = server.log();
    EXPECT_NE(log.find("dropped #3 large (pid " + kMe + "): output queue holding "), std::string::npos) << log;
    EXPECT_NE(log.find(" bytes is the longest while all queues hold over 262144 bytes together (client not reading)"),
              std::string::npos);
    EXPECT_EQ(log.find("dropped #2"), std::string::npos) << log;
    EXPECT_EQ(log.find("output queue over 1048576"), std::string::npos) << log;
    // The others stay and are served.
    EXPECT_EQ(bind(*reader, "office", 4).size(), 4u);
    const std::string list = server.control("clients");
    EXPECT_NE(list.find("ok: 2 clients\n"), std::string::npos) << list;
    EXPECT_NE(list.find("name small"), std::string::npos) << list;
}

// With every descriptor taken by clients, further connections are accepted
// and closed at once (the library retries each second) instead of leaving
// the listening socket readable, which spun the loop and flooded the log.
// The operator still gets an answer.
TEST_F(Hardening, AtTheDescriptorLimitConnectionsAreShedAndControlStillAnswers) {
    server.nofile_limit = 40;
    start();
    std::vector<std::unique_ptr<RawClient>> held;
    ASSERT_NO_FATAL_FAILURE(hold_connections(held, 80));
    const std::string list = server.control("clients");
    ASSERT_EQ(list.rfind("ok: ", 0), 0u) << "[" << list << "]" << server.log();
    const int served = std::atoi(list.c_str() + 4);
    EXPECT_GT(served, 20) << list;
    EXPECT_LT(served, 40) << list;
    // The first ones are served, the last ones were closed.
    EXPECT_TRUE(held.back()->closed_by_server());
    ASSERT_TRUE(held.front()->send_info("first", static_cast<uint32_t>(getpid())));
    EXPECT_EQ(bind(*held.front(), "office", 4).size(), 4u) << server.log();
    // A storm of reconnections is shed and leaves a few lines, not one per
    // attempt. A descriptor that comes free meanwhile (the sanitizers' own
    // come and go) serves one of them, which then stays connected. Each
    // attempt introduces itself and binds, so that the server either closes
    // it or answers: one of the two events tells which, not a time limit.
    int kept = 0;
    for (int i = 0; i < 300; ++i) {
        auto c = std::make_unique<RawClient>();
        ASSERT_TRUE(c->connect(server.server_path()));
        Message answer;
        if (!c->send_info("storm", static_cast<uint32_t>(getpid())) || !c->send_bind("office") ||
            !c->read(answer, 20000)) {
            ASSERT_TRUE(c->closed_by_server(20000)) << "attempt " << i << " neither shed nor served";
            continue;
        }
        ++kept;
        held.push_back(std::move(c));
    }
    EXPECT_LE(kept, 2);
    EXPECT_EQ(server.control("clients").rfind("ok: ", 0), 0u);
    const std::string log = server.log();
    const std::size_t failures = count(log, "accept: Too many open files");
    EXPECT_GE(failures, 1u) << log;
    EXPECT_LE(failures, 10u) << log;
    // Descriptors given back are used again, once the server has let go of
    // them: it logs each disconnection before closing its descriptor, and
    // accepts again only after that. (Connecting again before then, the
    // attempts could be shed one after another without end: the server
    // sheds waiting connections before it reads its clients.)
    const std::size_t gone_before = count(server.log(), " disconnected\n");
    for (int i = 0; i < 5; ++i) held[static_cast<std::size_t>(i)]->close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (count(server.log(), " disconnected\n") < gone_before + 5) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << server.log();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // polling interval only
    }
    RawClient late;
    ASSERT_TRUE(late.connect(server.server_path()));
    ASSERT_TRUE(late.send_info("late", static_cast<uint32_t>(getpid())));
    EXPECT_EQ(bind(late, "office", 4).size(), 4u) << server.log();
}

// Processes that connect and close again in a tight loop keep connections
// waiting at every moment. At the descriptor limit trserv sheds a bounded
// number of them per turn and then serves its clients and operators, instead
// of shedding for as long as more keep coming.
TEST_F(Hardening, ConnectionsThatKeepComingAtTheDescriptorLimitDoNotStopService) {
    server.nofile_limit = 40;
    start();
    std::vector<std::unique_ptr<RawClient>> held;
    ASSERT_NO_FATAL_FAILURE(hold_connections(held, 80));
    ASSERT_EQ(server.control("clients").rfind("ok: ", 0), 0u) << server.log();
    ASSERT_TRUE(held.back()->closed_by_server());
    // Each connector keeps 16 connections open, replacing the oldest in turn,
    // until the pipe's write end closes (or a cap of attempts is reached).
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", server.server_path().c_str());
    std::vector<pid_t> connectors;
    for (int k = 0; k < 16; ++k) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(stop[1]);
            int ring[16];
            for (int &fd : ring) fd = -1;
            for (long n = 0; n < 20000000; ++n) {
                int &fd = ring[n % 16];
                if (fd >= 0) close(fd);
                fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
                if (fd >= 0) (void)connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
                pollfd p{stop[0], POLLIN, 0};
                if (n % 64 == 0 && poll(&p, 1, 0) != 0) break;
            }
            _exit(0);
        }
        connectors.push_back(pid);
    }
    close(stop[0]);
    const auto stop_connectors = [&] {
        close(stop[1]);
        for (pid_t pid : connectors) waitpid(pid, nullptr, 0);
    };
    // The storm is on once trserv sheds; then a client's bind and an
    // operator's command are answered while it goes on.
    bool shedding = false;
    for (int i = 0; i < 2000 && !shedding; ++i) {
        shedding = server.log().find("accept: Too many open files: connection closed at once") != std::string::npos;
        if (!shedding) std::this_thread::sleep_for(std::chrono::milliseconds(5));   // polling interval only
    }
    ASSERT_TRUE(held.front()->send_info("first", static_cast<uint32_t>(getpid())));
    const std::size_t answered = bind(*held.front(), "office", 4).size();
    const std::string list = server.control("clients");
    stop_connectors();
    EXPECT_TRUE(shedding) << server.log().substr(0, 4000);
    EXPECT_EQ(answered, 4u);
    EXPECT_EQ(list.rfind("ok: ", 0), 0u) << "[" << list << "]";
}

// Idle clients holding every descriptor do not stop a reload: it has a
// descriptor of its own for the schedule file and the state files.
TEST_F(Hardening, ReloadWorksWithEveryDescriptorHeldByClients) {
    server.nofile_limit = 40;
    start();
    std::vector<std::unique_ptr<RawClient>> held;
    ASSERT_NO_FATAL_FAILURE(hold_connections(held, 80));
    // The server has taken what it could once it answers.
    ASSERT_EQ(server.control("clients").rfind("ok: ", 0), 0u);
    ASSERT_TRUE(held.front()->send_info("first", static_cast<uint32_t>(getpid())));
    ASSERT_EQ(bind(*held.front(), "office", 4).size(), 4u);
    dir.write("schedule", std::string(kSchedule) + "time-range extra\n  periodic daily 01:00 to 02:00\n");
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(server.control("reload"), "ok: reloaded " + file + ": 2 time ranges, " +
                                                (round == 0 ? "1 added, 0 removed, 0 changed, 0 client updates (added: extra)\n"
                                                            : "0 added, 0 removed, 0 changed, 0 client updates\n"))
            << server.log();
    }
    dir.write("schedule", "time-range office\n  periodic daily 01:00 to 02:00\n");
    EXPECT_EQ(server.control("reload"),
              "ok: reloaded " + file + ": 1 time range, 0 added, 1 removed, 1 changed, 1 client update (removed: extra; changed: office)\n");
    Message m;
    ASSERT_TRUE(held.front()->read(m));
    EXPECT_EQ(m.name, "office");
    const std::string log = server.log();
    EXPECT_EQ(log.find("cannot read"), std::string::npos) << log;
    EXPECT_EQ(log.find("reload (control) failed"), std::string::npos) << log;
}

// One client binding without end cannot fill the log: past 20 lines a
// second its lines are counted, and the count is said. Every line it caused
// is either in the log or in a count, whatever the timing.
TEST_F(Hardening, AClientsLogLinesAreLimitedAndTheRestCounted) {
    start();
    constexpr int kBinds = 2000;
    {
        auto c = client("chatty");
        for (int i = 0; i < kBinds; ++i) ASSERT_TRUE(c->send_bind("n" + std::to_string(i)));
        Message m;
        for (int i = 0; i < kBinds; ++i) ASSERT_TRUE(c->read(m)) << i;
        auto calm = client("calm");
        EXPECT_EQ(bind(*calm, "office", 4).size(), 4u);
    }
    // Both gone once the server lists no client (each command is a turn of
    // its loop).
    std::string list;
    for (int i = 0; i < 200 && (list = server.control("clients")) != "ok: 0 clients\n"; ++i) {
    }
    ASSERT_EQ(list, "ok: 0 clients\n");
    const std::string log = server.log();
    const std::string who = "#1 chatty (pid " + kMe + ")";
    const std::size_t printed = count(log, who + " binds n");
    std::size_t left_out = 0;
    const std::string said = who + ": ";
    for (std::size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1)) {
        const std::string rest = log.substr(at + said.size(), log.find('\n', at) - at - said.size());
        const std::size_t n = std::strtoul(rest.c_str(), nullptr, 10);
        if (rest == std::to_string(n) + (n == 1 ? " log line left out" : " log lines left out")) left_out += n;
    }
    EXPECT_EQ(printed + left_out, static_cast<std::size_t>(kBinds)) << printed << " + " << left_out;
    EXPECT_GE(left_out, static_cast<std::size_t>(kBinds) / 2) << log.substr(0, 3000);
    // The other client's lines are its own.
    EXPECT_NE(log.find(" calm (pid " + kMe + ") binds office\n"), std::string::npos);
    // What was left out is said before the client's last line.
    EXPECT_LT(log.rfind(" left out\n"), log.find(who + " disconnected")) << log.substr(log.size() - 1000);
}

}  // namespace
