// The holdings record on its own, in a private directory: what goes on disk
// (configured names, once written; off at once when released), what a later
// server reads back, the one live connection per key, and the log written
// whole again at its bound.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "support/temp_dir.h"
#include "trserv_held.h"

namespace {

using trl::tools::ClientKey;
using trl::tools::HeldCopies;
using trl::tools::Schedule;
using trl::tools::ScheduleRange;
using trl::tools::ScheduleVersion;

ScheduleVersion schedule_of(std::initializer_list<const char *> names) {
    auto s = std::make_shared<Schedule>();
    for (const char *n : names) {
        ScheduleRange r;
        r.name = n;
        r.start = trl::tools::open_start();
        r.end = trl::tools::open_end();
        s->ranges.push_back(r);
    }
    return s;
}

const std::string kToken(32, 'a');

class HeldCopiesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp_.ok()); }
    std::string held_text() const {
        std::ifstream in(dir + "/.trserv-held");
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::size_t held_lines() const {
        const std::string t = held_text();
        return static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n'));
    }
    trl::test::TempDir tmp_{"trl-held."};
    const std::string dir = tmp_.path();
    const ClientKey me = trl::tools::client_key(getpid(), 7, "app", kToken);
    const ScheduleVersion v1 = schedule_of({"office", "maint"});
};

TEST_F(HeldCopiesTest, ConfiguredCopiesGoOnRecordAndALaterServerReadsThemBack) {
    ASSERT_TRUE(me.valid());
    {
        HeldCopies held(dir);
        std::string report, error;
        held.load(report);
        EXPECT_EQ(report, "no earlier state");
        ASSERT_TRUE(held.serve(v1, {}, error)) << error;
        ASSERT_TRUE(held.claim(me));
        EXPECT_FALSE(held.claim(me)) << "a second live connection of the key";
        held.hold(me, "office", v1);
        held.hold(me, "maint", v1);
        held.hold(me, "nowhere", v1);   // not configured: not kept
        EXPECT_EQ(held_lines(), 3u) << "held only once synced";
        ASSERT_TRUE(held.sync(0, error)) << error;
        EXPECT_EQ(held_lines(), 5u) << held_text();
        EXPECT_EQ(held_text().find("6e6f7768657265"), std::string::npos);
        ScheduleVersion v;
        EXPECT_FALSE(held.holds(me, "nowhere", v));
        EXPECT_TRUE(held.holds(me, "office", v));
        // Released: on disk at once, before anything is sent.
        ASSERT_TRUE(held.release(me, "maint", error)) << error;
        EXPECT_EQ(held_lines(), 6u);
        EXPECT_FALSE(held.holds(me, "maint", v));
        struct stat st {};
        ASSERT_EQ(stat((dir + "/.trserv-held").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    HeldCopies later(dir);
    std::string report;
    later.load(report);
    EXPECT_EQ(report, "1 holdings of an earlier server (0 of processes gone)");
    ASSERT_TRUE(later.claim(me));
    ScheduleVersion v;
    ASSERT_TRUE(later.holds(me, "office", v));
    EXPECT_NE(v->find("office"), nullptr);
    EXPECT_FALSE(later.holds(me, "maint", v));
    EXPECT_FALSE(later.holds(me, "nowhere", v));
    // Another name, pid or token is another client.
    for (ClientKey other : {trl::tools::client_key(getpid(), 8, "app", kToken),
                            trl::tools::client_key(getpid(), 7, "ppa", kToken),
                            trl::tools::client_key(getpid(), 7, "app", std::string(32, 'b'))}) {
        EXPECT_TRUE(later.claim(other));
        EXPECT_FALSE(later.holds(other, "office", v));
    }
    EXPECT_FALSE(later.claim(trl::tools::client_key(getpid(), 7, "app", ""))) << "no token: never vouched for";
}

// A client away keeps its copies in memory; on disk only where the served
// schedule still has the same content. Its process gone, a later server
// drops them.
TEST_F(HeldCopiesTest, ClientsAwayKeepTheirCopiesAndGoneProcessesAreDropped) {
    const pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    const ClientKey doomed = trl::tools::client_key(child, 9, "child", kToken);
    ASSERT_TRUE(doomed.valid());
    std::string report, error;
    {
        HeldCopies held(dir);
        held.load(report);
        ASSERT_TRUE(held.serve(v1, {}, error));
        ASSERT_TRUE(held.claim(me));
        ASSERT_TRUE(held.claim(doomed));
        held.hold(me, "office", v1);
        held.hold(me, "maint", v1);
        held.hold(doomed, "office", v1);
        held.hold(doomed, "maint", v1);
        ASSERT_TRUE(held.sync(0, error));
        held.leave(me);
        // office changes: the client away still holds v1's copy of it, but
        // only the copies of maint are still true on disk.
        auto v2 = std::make_shared<Schedule>(*v1);
        v2->ranges[0].end.octet[0] = 0x07;
        ASSERT_TRUE(held.serve(v2, {"office"}, error));
        ScheduleVersion v;
        ASSERT_TRUE(held.holds(me, "office", v));
        EXPECT_EQ(v, v1);
        EXPECT_FALSE(held.holds(doomed, "office", v)) << "a live client's changed copy is released";
        const std::string text = held_text();
        EXPECT_EQ(text.find(" 6f6666696365\n"), std::string::npos) << text;
        EXPECT_NE(text.find(me.text() + " 6d61696e74\n"), std::string::npos) << text;
        EXPECT_NE(text.find(doomed.text() + " 6d61696e74\n"), std::string::npos) << text;
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    HeldCopies later(dir);
    later.load(report);
    EXPECT_EQ(report, "1 holdings of an earlier server (1 of processes gone)") << held_text();
}

// Bind and unbind of one name, again and again: the log grows by two lines a
// round and is written whole once it has more than twice the copies it
// describes plus 4096 lines; what it says stays true throughout.
TEST_F(HeldCopiesTest, TheLogIsWrittenWholeAtItsBound) {
    std::string report, error;
    HeldCopies held(dir);
    held.load(report);
    ASSERT_TRUE(held.serve(v1, {}, error));
    ASSERT_TRUE(held.claim(me));
    held.hold(me, "office", v1);
    ASSERT_TRUE(held.sync(0, error));
    std::size_t most = 0;
    bool compacted = false;
    for (int round = 0; round < 3000; ++round) {
        held.hold(me, "maint", v1);
        ASSERT_TRUE(held.sync(0, error));
        most = std::max(most, held.held_lines());
        ASSERT_TRUE(held.release(me, "maint", error));
        if (held.held_lines() < most) compacted = true;
        ASSERT_EQ(held.held_lines() + 3, held_lines()) << round;
    }
    EXPECT_TRUE(compacted);
    EXPECT_LE(most, 2u * 2 + 4096);
    EXPECT_GE(most, 2u * 2 + 4096 - 2);
    HeldCopies later(dir);
    later.load(report);
    EXPECT_EQ(report, "1 holdings of an earlier server (0 of processes gone)");
    ASSERT_TRUE(later.claim(me));
    ScheduleVersion v;
    EXPECT_TRUE(later.holds(me, "office", v));
    EXPECT_FALSE(later.holds(me, "maint", v));
}

}  // namespace
