// trserv killed and started again, and clients reconnecting to a running
// one, with raw protocol clients: a client the server fully served (known by
// the token of its socket address) gets only what changed while it or the
// server was away (nothing for an unchanged range), anyone else the whole
// range; and the state files behind this are owner-only, never written
// through a link, never trusted after a failed write, and true at every
// moment a kill can hit.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "trserv_fixture.h"

using trl::test::Message;
using trl::test::RawClient;

namespace {

constexpr const char kSchedule[] =
    "time-range office\n"
    "  absolute start 08:00 1 January 2026 end 18:00 31 December 2026\n"
    "  periodic weekdays 08:00 to 17:30\n"
    "  periodic Saturday 09:00 to 12:00\n"
    "time-range maint\n"
    "  periodic Friday 22:00 to Monday 06:00\n"
    "time-range plain\n"
    "  absolute start 08:00 1 January 2026 end 18:00 31 December 2026\n";

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class TrservRestart : public trl::test::TrservFixture {
protected:
    TrservRestart() : TrservFixture(kSchedule) {}
    void SetUp() override {
        TrservFixture::SetUp();
        start();
    }
    // The server writes its state at the end of the turn that changed it; a
    // control command is answered in a later turn.
    void settle() { ASSERT_EQ(server.control("clients").rfind("ok: ", 0), 0u); }
    // The control socket answers connections before the server has written
    // its state at start: a kill then would leave the record of another
    // generation. Settled, a restart is done.
    void restart() {
        settle();
        server.stop(SIGKILL);
        start();
        settle();
    }
    std::string state(const char *name) const { return dir.path() + "/tr/" + name; }
    // The faults of the preloaded shim, switched on by creating their files.
    void preload_faults() {
        preload(TRSERV_FAULT_SHIM, {{"TRL_TEST_FAIL_STATE", dir.path() + "/fail-state"},
                                    {"TRL_TEST_KILL_AFTER_SEND", dir.path() + "/kill-after-send"}});
    }
    void fault(const char *name, bool on) const {
        if (on) {
            dir.write(name, "");
        } else {
            unlink((dir.path() + "/" + name).c_str());
        }
    }
    // The client `token` binds office and maint and holds them (on record).
    void hold_office_and_maint() {
        auto c = client("app", 7, token);
        ASSERT_EQ(bind_until_quiet(*c, "office").size(), 4u);
        ASSERT_EQ(bind_until_quiet(*c, "maint").size(), 4u);
        settle();
    }

    const std::string token = trl::test::random_token();
    const std::string slow_token = trl::test::random_token();
};

TEST_F(TrservRestart, KnownHolderGetsNothingForUnchangedRangesAndOthersTheWholeRange) {
    {
        auto c = client("app", 7, token);
        ASSERT_EQ(bind_until_quiet(*c, "office").size(), 4u);
        ASSERT_EQ(bind_until_quiet(*c, "maint").size(), 4u);
        ASSERT_EQ(bind_until_quiet(*c, "plain").size(), 2u);
        ASSERT_EQ(bind_until_quiet(*c, "nowhere").size(), 1u);
        restart();
    }
    auto back = client("app", 7, token);
    // Unchanged: not one message, so no answer of the client can change.
    for (const char *name : {"office", "maint", "plain"}) EXPECT_TRUE(bind_until_quiet(*back, name).empty()) << name;
    // Not configured: the delete of a copy it does not have changes nothing.
    const std::vector<Message> none = bind_until_quiet(*back, "nowhere");
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].type, TR_MSG_TIME_RANGE_DEL);
    EXPECT_NE(server.log().find("binds office again (holds its copy)"), std::string::npos);

    // The same token under another client name, or another process id in
    // its client info: not known to hold anything, so the whole range.
    back->close();
    for (auto other : {std::make_pair("other", 7u), std::make_pair("app", 8u)}) {
        auto c = client(other.first, other.second, token);
        const std::vector<Message> got = bind_until_quiet(*c, "office");
        ASSERT_EQ(got.size(), 4u) << other.first << " " << other.second;
        EXPECT_EQ(got[0].type, TR_MSG_TIME_RANGE_DEL);
    }

    // What this server served is on record in its turn: a second restart
    // again costs the holder nothing.
    {
        auto c = client("app", 7, token);
        ASSERT_TRUE(bind_until_quiet(*c, "office").empty());   // a reconnection: nothing either
        restart();
    }
    auto again = client("app", 7, token);
    EXPECT_TRUE(bind_until_quiet(*again, "office").empty());
}

TEST_F(TrservRestart, ChangesMadeWhileAwayArriveAsTheReloadWouldSendThem) {
    {
        auto c = client("app", 7, token);
        ASSERT_EQ(bind_until_quiet(*c, "office").size(), 4u);
        ASSERT_EQ(bind_until_quiet(*c, "maint").size(), 4u);
        ASSERT_EQ(bind_until_quiet(*c, "plain").size(), 2u);
        // A server that never saw the client keeps its holdings on record.
        restart();
        server.stop(SIGKILL);
    }
    dir.write("schedule",
              "time-range office\n"
              "  absolute start 08:00 1 January 2026 end 18:00 31 December 2027\n"
              "  periodic weekdays 08:00 to 17:30\n"
              "  periodic Saturday 09:00 to 13:00\n"
              "time-range plain\n"
              "  absolute start 08:00 1 January 2026 end 18:00 31 December 2026\n");
    ASSERT_TRUE(server.start()) << server.log();
    auto c = client("app", 7, token);
    const std::vector<Message> office = bind_until_quiet(*c, "office");
    ASSERT_EQ(office.size(), 3u) << server.log();
    EXPECT_EQ(office[0].type, TR_MSG_TIME_RANGE_UPDATE);
    EXPECT_EQ(office[0].end.octet[1], 0xEB);   // 2027
    EXPECT_EQ(office[1].type, TR_MSG_PERIOD_UPDATE);   // the new period before the old one goes
    ASSERT_EQ(office[1].periods.size(), 1u);
    EXPECT_EQ(office[1].periods[0].end.octet[4], 13);
    EXPECT_EQ(office[2].type, TR_MSG_PERIOD_DEL);
    ASSERT_EQ(office[2].periods.size(), 1u);
    EXPECT_EQ(office[2].periods[0].end.octet[4], 12);
    const std::vector<Message> maint = bind_until_quiet(*c, "maint");
    ASSERT_EQ(maint.size(), 1u);
    EXPECT_EQ(maint[0].type, TR_MSG_TIME_RANGE_DEL);
    EXPECT_TRUE(bind_until_quiet(*c, "plain").empty());
}

// Whatever the earlier server cannot vouch for is sent whole: a name given up
// (its copy deleted), a copy still queued for a client that was not reading,
// and holdings whose generation is not the served file's (a server killed
// between writing the two files).
TEST_F(TrservRestart, WhatIsNotVouchedForIsSentWhole) {
    {
        auto c = client("app", 7, token);
        ASSERT_EQ(bind_until_quiet(*c, "office").size(), 4u);
        ASSERT_EQ(bind_until_quiet(*c, "maint").size(), 4u);
        ASSERT_TRUE(c->send_bind("maint", TR_MSG_UNBIND_TIME_RANGE));
        Message m;
        ASSERT_TRUE(c->read(m));
        ASSERT_EQ(m.type, TR_MSG_TIME_RANGE_DEL);

        // A second client that never reads: its answers stay queued.
        auto slow = client("slow", 9, slow_token);
        for (int i = 0; i < 2000; ++i) ASSERT_TRUE(slow->send_bind("office"));
        settle();
        ASSERT_NE(server.control("clients").find("name slow flags 0 (warning: claims pid 9)"), std::string::npos) << server.log();
        restart();
    }
    {
        auto c = client("app", 7, token);
        EXPECT_TRUE(bind_until_quiet(*c, "office").empty());
        EXPECT_EQ(bind_until_quiet(*c, "maint").size(), 4u);
        auto slow = client("slow", 9, slow_token);
        EXPECT_EQ(bind_until_quiet(*slow, "office").size(), 4u);
        settle();
        server.stop(SIGKILL);
    }
    // The served file of a newer generation than the holdings.
    std::string served = read_file(state(".trserv-served"));
    const std::size_t at = served.find("generation ");
    ASSERT_NE(at, std::string::npos);
    served.replace(at, served.find('\n', at) - at, "generation 999");
    {
        std::ofstream out(state(".trserv-served"), std::ios::trunc);
        out << served;
    }
    ASSERT_TRUE(server.start()) << server.log();
    auto c = client("app", 7, token);
    EXPECT_EQ(bind_until_quiet(*c, "office").size(), 4u);
    EXPECT_NE(server.log().find("holdings of another server generation or boot, ignored"), std::string::npos);
}

TEST_F(TrservRestart, StateFilesAreOwnerOnlyAndNeverWrittenThroughALink) {
    {
        auto c = client("app", 7, token);
        ASSERT_EQ(bind_until_quiet(*c, "office").size(), 4u);
        settle();
    }
    for (const char *file : {".trserv-served", ".trserv-held"}) {
        struct stat st {};
        ASSERT_EQ(lstat(state(file).c_str(), &st), 0) << file;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    server.stop(SIGKILL);
    // Links planted where the state and its temp files go: the server reads
    // none of them and replaces them instead of writing into their targets.
    dir.write("target", "precious\n");
    for (const char *file : {".trserv-served", ".trserv-held", ".trserv-served.new", ".trserv-held.new"}) {
        unlink(state(file).c_str());
        ASSERT_EQ(symlink((dir.path() + "/target").c_str(), state(file).c_str()), 0) << file;
    }
    ASSERT_TRUE(server.start()) << server.log();
    auto c = client("app", 7, token);
    EXPECT_EQ(bind_until_quiet(*c, "office").size(), 4u);   // nothing vouched for
    settle();
    EXPECT_EQ(read_file(dir.path() + "/target"), "precious\n");
    for (const char *file : {".trserv-served", ".trserv-held"}) {
        struct stat st {};
        ASSERT_EQ(lstat(state(file).c_str(), &st), 0) << file;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << file;
    }
    EXPECT_NE(server.log().find(".trserv-served: a link, ignored"), std::string::npos) << server.log();
}

// A start of the library is known by its token: a client without one, or a
// new start in the same process (an exec: same pid, start time and name, new
// token, empty table), holds nothing the server vouches for.
TEST_F(TrservRestart, ClientsWithoutTheTokenOrWithANewOneGetTheWholeRange) {
    {
        auto c = client("app", 7, token);
        ASSERT_EQ(bind_until_quiet(*c, "office").size(), 4u);
        auto bare = client("app", 7);
        ASSERT_EQ(bind_until_quiet(*bare, "office").size(), 4u);
        restart();
    }
    auto bare = client("app", 7);
    EXPECT_EQ(bind_until_quiet(*bare, "office").size(), 4u);
    auto exec = client("app", 7, trl::test::random_token());
    const std::vector<Message> got = bind_until_quiet(*exec, "office");
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].type, TR_MSG_TIME_RANGE_DEL);
    // The same on a running server: the exec'd start reconnects at once.
    exec->close();
    auto again = client("app", 7, trl::test::random_token());
    EXPECT_EQ(bind_until_quiet(*again, "office").size(), 4u);
    // And the real holder still gets nothing.
    settle();
    auto c = client("app", 7, token);
    EXPECT_TRUE(bind_until_quiet(*c, "office").empty());
}

// A client that loses its connection to a running server keeps its table:
// its re-binds get nothing for what did not change and the differences for
// what a reload changed meanwhile.
TEST_F(TrservRestart, ReconnectionToTheRunningServerGetsOnlyTheDifferences) {
    {
        auto c = client("app", 7, token);
        ASSERT_EQ(bind_until_quiet(*c, "office").size(), 4u);
        ASSERT_EQ(bind_until_quiet(*c, "maint").size(), 4u);
        ASSERT_EQ(bind_until_quiet(*c, "plain").size(), 2u);
        settle();
    }
    settle();   // the server has seen the disconnection
    dir.write("schedule",
              "time-range office\n"
              "  absolute start 08:00 1 January 2026 end 18:00 31 December 2026\n"
              "  periodic weekdays 08:00 to 17:30\n"
              "  periodic Saturday 09:00 to 13:00\n"
              "time-range plain\n"
              "  absolute start 08:00 1 January 2026 end 18:00 31 December 2026\n");
    ASSERT_EQ(server.control("reload").rfind("ok: ", 0), 0u);
    auto c = client("app", 7, token);
    const std::vector<Message> office = bind_until_quiet(*c, "office");
    ASSERT_EQ(office.size(), 2u);
    EXPECT_EQ(office[0].type, TR_MSG_PERIOD_UPDATE);
    ASSERT_EQ(office[0].periods.size(), 1u);
    EXPECT_EQ(office[0].periods[0].end.octet[4], 13);
    EXPECT_EQ(office[1].type, TR_MSG_PERIOD_DEL);
    const std::vector<Message> maint = bind_until_quiet(*c, "maint");
    ASSERT_EQ(maint.size(), 1u);
    EXPECT_EQ(maint[0].type, TR_MSG_TIME_RANGE_DEL);
    EXPECT_TRUE(bind_until_quiet(*c, "plain").empty());
    EXPECT_NE(server.log().find("binds office again (holds its copy, changed since)"), std::string::npos);
    // What it holds now is what it is served: the next reconnection, and a
    // restart, cost it nothing.
    c->close();
    settle();
    auto back = client("app", 7, token);
    for (const char *name : {"office", "plain"}) EXPECT_TRUE(bind_until_quiet(*back, name).empty()) << name;
    back->close();
    restart();
    auto after = client("app", 7, token);
    for (const char *name : {"office", "plain"}) EXPECT_TRUE(bind_until_quiet(*after, name).empty()) << name;
}

// A reload A -> B whose state writes fail (a full file system): the client
// gets B, and the record that says it holds A must not survive. Started on A
// again, the server has no record and sends the whole range.
TEST_F(TrservRestart, AFailedStateWriteLeavesNoRecordAStartWouldTrust) {
    server.stop();
    preload_faults();
    start();
    hold_office_and_maint();
    fault("fail-state", true);
    dir.write("schedule", "time-range office\n  periodic weekdays 08:00 to 16:00\n");
    auto c = client("app", 7, token);
    ASSERT_TRUE(bind_until_quiet(*c, "office").empty());
    ASSERT_TRUE(bind_until_quiet(*c, "maint").empty());
    ASSERT_EQ(server.control("reload").rfind("ok: ", 0), 0u);
    Message m;
    ASSERT_TRUE(c->read(m));   // B reaches the client
    settle();
    c->close();
    EXPECT_NE(server.log().find("cannot write state: "), std::string::npos);
    EXPECT_NE(server.log().find("No space left on device"), std::string::npos) << server.log();
    struct stat st {};
    EXPECT_NE(lstat(state(".trserv-held").c_str(), &st), 0) << "the record is still there";
    server.stop(SIGKILL);
    fault("fail-state", false);
    dir.write("schedule", kSchedule);
    start();
    auto back = client("app", 7, token);
    EXPECT_EQ(bind_until_quiet(*back, "office").size(), 4u);
    EXPECT_EQ(bind_until_quiet(*back, "maint").size(), 4u);
}

// A change to the record after a failed write of it: the next write of a
// holding fails too, and nothing on disk claims it.
TEST_F(TrservRestart, AFailedAppendToTheRecordLeavesNoRecordEither) {
    server.stop();
    preload_faults();
    start();
    hold_office_and_maint();
    fault("fail-state", true);
    auto c = client("app", 7, token);
    ASSERT_TRUE(bind_until_quiet(*c, "maint").empty());
    ASSERT_TRUE(c->send_bind("maint", TR_MSG_UNBIND_TIME_RANGE));
    Message m;
    ASSERT_TRUE(c->read(m));
    settle();
    c->close();
    server.stop(SIGKILL);
    fault("fail-state", false);
    start();
    auto back = client("app", 7, token);
    EXPECT_EQ(bind_until_quiet(*back, "maint").size(), 4u);
    EXPECT_EQ(bind_until_quiet(*back, "office").size(), 4u);   // nothing on disk is trusted
}

// Killed right after the delete that answers an unbind has gone out: the
// client no longer holds the range, and the record already says so.
TEST_F(TrservRestart, AKillRightAfterTheUnbindsDeleteLeavesTheCopyOffTheRecord) {
    server.stop();
    preload_faults();
    start();
    hold_office_and_maint();
    auto c = client("app", 7, token);
    ASSERT_TRUE(bind_until_quiet(*c, "office").empty());
    fault("kill-after-send", true);
    ASSERT_TRUE(c->send_bind("office", TR_MSG_UNBIND_TIME_RANGE));
    Message m;
    ASSERT_TRUE(c->read(m));
    EXPECT_EQ(m.type, TR_MSG_TIME_RANGE_DEL);
    EXPECT_TRUE(c->closed_by_server());
    c->close();
    server.stop(SIGKILL);   // reaps it
    fault("kill-after-send", false);
    start();
    auto back = client("app", 7, token);
    EXPECT_EQ(bind_until_quiet(*back, "office").size(), 4u);
    EXPECT_TRUE(bind_until_quiet(*back, "maint").empty());
}

// The record lists configured names only, and stays small however often a
// client binds and unbinds: its file is written whole again when its change
// lines pass twice what they describe.
TEST_F(TrservRestart, RecordHoldsConfiguredNamesOnlyAndStaysSmall) {
    auto c = client("app", 7, token);
    ASSERT_EQ(bind_until_quiet(*c, "office").size(), 4u);
    ASSERT_EQ(bind_until_quiet(*c, "nowhere").size(), 1u);
    settle();
    std::string held = read_file(state(".trserv-held"));
    EXPECT_NE(held.find(" 6f6666696365\n"), std::string::npos) << held;   // office
    EXPECT_EQ(held.find(" 6e6f7768657265\n"), std::string::npos) << held;   // nowhere
    // 3000 bind and unbind pairs: 6000 change lines without compaction.
    for (int round = 0; round < 30; ++round) {
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(c->send_bind("maint"));
            ASSERT_TRUE(c->send_bind("maint", TR_MSG_UNBIND_TIME_RANGE));
        }
        Message m;
        for (int i = 0; i < 500; ++i) ASSERT_TRUE(c->read(m)) << round << " " << i;
    }
    settle();
    held = read_file(state(".trserv-held"));
    const auto lines = std::count(held.begin(), held.end(), '\n');
    EXPECT_LT(lines, 4096 + 3 + 2 + 2) << "not compacted";
    c->close();
    restart();
    auto back = client("app", 7, token);
    EXPECT_TRUE(bind_until_quiet(*back, "office").empty());
    EXPECT_EQ(bind_until_quiet(*back, "maint").size(), 4u);
}

// A state file that others can read, or that belongs to another user, may
// have been planted or copied: the restart ignores it and sends whole ranges.
TEST_F(TrservRestart, StateFilesOthersCanReadOrOfAnotherUserAreIgnored) {
    struct Case {
        const char *file;
        mode_t mode;
        uid_t owner;   // 0: left as it is
    } cases[] = {
        {".trserv-held", 0640, 0},   {".trserv-held", 0604, 0},   {".trserv-served", 0640, 0},
        {".trserv-served", 0604, 0}, {".trserv-held", 0600, 54321}, {".trserv-served", 0600, 54321},
    };
    for (const Case &k : cases) {
        if (k.owner != 0 && geteuid() != 0) continue;   // only root can give a file away
        {
            auto c = client("app", 7, token);
            bind_until_quiet(*c, "office");
            settle();
            server.stop(SIGKILL);
        }
        ASSERT_EQ(chmod(state(k.file).c_str(), k.mode), 0) << k.file;
        if (k.owner != 0) {
            ASSERT_EQ(chown(state(k.file).c_str(), k.owner, static_cast<gid_t>(-1)), 0) << k.file;
        }
        start();
        auto c = client("app", 7, token);
        EXPECT_EQ(bind_until_quiet(*c, "office").size(), 4u) << k.file << " " << std::oct << k.mode << " " << k.owner;
        EXPECT_NE(server.log().find(std::string(k.file) + ": not an owner-only file of this user, ignored"),
                  std::string::npos)
            << k.file << " " << std::oct << k.mode;
        settle();
    }
}

}  // namespace
