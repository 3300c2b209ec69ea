// trserv killed and started again, with raw protocol clients: a client the
// earlier server fully served gets only what changed while the server was
// away (nothing for an unchanged range), anyone else the whole range; and the
// state files behind this are owner-only and never written through a link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
    void restart() {
        settle();
        server.stop(SIGKILL);
        start();
    }
    std::string state(const char *name) const { return dir.path() + "/tr/" + name; }
};

TEST_F(TrservRestart, KnownHolderGetsNothingForUnchangedRangesAndOthersTheWholeRange) {
    {
        auto c = client("app", 7);
        ASSERT_EQ(bind_until_quiet(*c, "office").size(), 4u);
        ASSERT_EQ(bind_until_quiet(*c, "maint").size(), 4u);
        ASSERT_EQ(bind_until_quiet(*c, "plain").size(), 2u);
        ASSERT_EQ(bind_until_quiet(*c, "nowhere").size(), 1u);
        restart();
    }
    auto back = client("app", 7);
    // Unchanged: not one message, so no answer of the client can change.
    for (const char *name : {"office", "maint", "plain"}) EXPECT_TRUE(bind_until_quiet(*back, name).empty()) << name;
    // Not configured: the delete of a copy it does not have changes nothing.
    const std::vector<Message> none = bind_until_quiet(*back, "nowhere");
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].type, TR_MSG_TIME_RANGE_DEL);
    EXPECT_NE(server.log().find("binds office again (holds it from an earlier server)"), std::string::npos);

    // The same process under another client name, another process id in its
    // client info, or a second connection of the same client: not known to
    // hold anything, so the whole range.
    for (auto other : {std::make_pair("other", 7u), std::make_pair("app", 8u)}) {
        auto c = client(other.first, other.second);
        const std::vector<Message> got = bind_until_quiet(*c, "office");
        ASSERT_EQ(got.size(), 4u) << other.first << " " << other.second;
        EXPECT_EQ(got[0].type, TR_MSG_TIME_RANGE_DEL);
    }
    auto twin = client("app", 7);
    EXPECT_EQ(bind_until_quiet(*twin, "office").size(), 4u);

    // What this server served is on record in its turn: a second restart
    // again costs the holder nothing.
    back->close();
    twin->close();
    {
        auto c = client("app", 7);
        ASSERT_TRUE(bind_until_quiet(*c, "office").size() == 4u);   // a new connection of a running server: whole
        restart();
    }
    auto again = client("app", 7);
    EXPECT_TRUE(bind_until_quiet(*again, "office").empty());
}

TEST_F(TrservRestart, ChangesMadeWhileAwayArriveAsTheReloadWouldSendThem) {
    {
        auto c = client("app", 7);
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
    auto c = client("app", 7);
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
        auto c = client("app", 7);
        ASSERT_EQ(bind_until_quiet(*c, "office").size(), 4u);
        ASSERT_EQ(bind_until_quiet(*c, "maint").size(), 4u);
        ASSERT_TRUE(c->send_bind("maint", TR_MSG_UNBIND_TIME_RANGE));
        Message m;
        ASSERT_TRUE(c->read(m));
        ASSERT_EQ(m.type, TR_MSG_TIME_RANGE_DEL);

        // A second client that never reads: its answers stay queued.
        auto slow = client("slow", 9);
        for (int i = 0; i < 2000; ++i) ASSERT_TRUE(slow->send_bind("office"));
        settle();
        ASSERT_NE(server.control("clients").find("name slow flags 0 (warning: claims pid 9)"), std::string::npos) << server.log();
        restart();
    }
    {
        auto c = client("app", 7);
        EXPECT_TRUE(bind_until_quiet(*c, "office").empty());
        EXPECT_EQ(bind_until_quiet(*c, "maint").size(), 4u);
        auto slow = client("slow", 9);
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
    auto c = client("app", 7);
    EXPECT_EQ(bind_until_quiet(*c, "office").size(), 4u);
    EXPECT_NE(server.log().find("holdings of another server generation or boot, ignored"), std::string::npos);
}

TEST_F(TrservRestart, StateFilesAreOwnerOnlyAndNeverWrittenThroughALink) {
    {
        auto c = client("app", 7);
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
    auto c = client("app", 7);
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

}  // namespace
