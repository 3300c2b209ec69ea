// trserv end to end, with raw protocol clients: what a bind is answered with,
// what a reload pushes (and to whom), dropping clients that misbehave or stop
// reading without stalling the others, many clients at once, and the control
// socket.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "control_protocol.h"
#include "trserv_fixture.h"

using trl::test::Message;
using trl::test::RawClient;

namespace {

// Runs the real server against a schedule file in a temporary directory and checks it from
// outside, through the protocol messages raw clients receive, the control socket's replies and the
// log. A test first writes its schedule if the default one does not suit, then starts the server,
// connects clients and binds names, and only then changes the file and asks for a reload. Messages
// are read strictly in the order the server sent them, so an unread one would be taken for the
// answer to a later step. Checks for silence therefore follow the last expected message.
constexpr const char kSchedule[] =
    "time-range office\n"
    "  absolute start 08:00 1 January 2026 end 18:00 31 December 2026\n"
    "  periodic weekdays 08:00 to 17:30\n"
    "  periodic Saturday 09:00 to 12:00\n"
    "time-range maint\n"
    "  periodic Friday 22:00 to Monday 06:00\n"
    "time-range gone\n"
    "  periodic daily 01:00 to 02:00\n";

// Compares all eight octets, so the date and trailing octets count as much as hour and minute; an
// expected value has to fill every one of them as the server does.
bool same(const trl_mibtime &a, const trl_mibtime &b) { return std::memcmp(a.octet, b.octet, 8) == 0; }

// Searches the periods in any order, because their order within a message carries no meaning here.
// The weekday mask must match exactly, not merely overlap: 0x01 is Monday, 0x20 Saturday, 0x1F the
// weekdays, 0x7F daily. An end_day of 0 means "do not check", so give a nonzero day when the end
// day of a span matters.
bool has_period(const Message &m, uint32_t type, uint32_t weekdays, int sh, int sm, int eh, int em,
                uint32_t end_day = 0) {
    for (const tr_period_msg &p : m.periods) {
        if (p.type == type && p.weekdays == weekdays && same(p.start, trl::test::tod(sh, sm)) &&
            same(p.end, trl::test::tod(eh, em)) && (end_day == 0 || p.end_day == end_day)) {
            return true;
        }
    }
    return false;
}

// Unlike a fixture that starts the server in SetUp, this one leaves start() to each test, so a
// test can replace the schedule or pass server options beforehand.
class Trserv : public trl::test::TrservFixture {
protected:
    Trserv() : TrservFixture(kSchedule) {}
};

TEST_F(Trserv, BindIsAnsweredWithTheWindowAndAllPeriods) {
    start();
    auto c = client("app-one", 4242);
    const std::vector<Message> got = bind(*c, "office", 4);
    ASSERT_EQ(got.size(), 4u);
    // A delete first (clears a copy left by an earlier server), then a closed
    // window (outside, not "inside for lack of periods"), every period in one
    // message, and the window; numbered 1 to 4.
    EXPECT_EQ(got[0].type, TR_MSG_TIME_RANGE_DEL);
    EXPECT_EQ(got[0].name, "office");
    EXPECT_EQ(got[1].type, TR_MSG_TIME_RANGE_UPDATE);
    // Octet by octet this start sorts after even the open end (0xFF 0xFF 12 31 ...), so no time
    // can fall inside the window. A first octet of 0xFF in a start is how the later tests
    // recognise a closed window.
    const uint8_t closed_start[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(got[1].start.octet, closed_start, 8), 0);
    EXPECT_EQ(got[2].type, TR_MSG_PERIOD_UPDATE);
    EXPECT_EQ(got[2].name, "office");
    ASSERT_EQ(got[2].periods.size(), 2u);
    EXPECT_TRUE(has_period(got[2], TRL_PERIOD_DAYS, 0x1F, 8, 0, 17, 30));
    EXPECT_TRUE(has_period(got[2], TRL_PERIOD_DAYS, 0x20, 9, 0, 12, 0));
    EXPECT_EQ(got[3].type, TR_MSG_TIME_RANGE_UPDATE);
    EXPECT_EQ(got[3].name, "office");
    // The year takes two octets, high one first: 0x07EA is 2026. Month, day, hour and minute
    // follow.
    const uint8_t start[8] = {0x07, 0xEA, 1, 1, 8, 0, 0, 0};
    const uint8_t end[8] = {0x07, 0xEA, 12, 31, 18, 0, 0, 0};
    EXPECT_EQ(std::memcmp(got[3].start.octet, start, 8), 0);
    EXPECT_EQ(std::memcmp(got[3].end.octet, end, 8), 0);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(got[i].seq, i + 1);

    const std::vector<Message> span = bind(*c, "maint", 4);
    ASSERT_EQ(span.size(), 4u);
    // Friday 22:00 to Monday 06:00 is one span: the mask holds only the starting day (0x10,
    // Friday) and end_day 1 names Monday.
    EXPECT_TRUE(has_period(span[2], TRL_PERIOD_SPAN, 0x10, 22, 0, 6, 0, 1));
    // The schedule gives "maint" no absolute line, so its real window is the open one, ending in
    // the last minute of the highest year two octets can hold.
    const uint8_t open_end[8] = {0xFF, 0xFF, 12, 31, 23, 59, 0, 0};
    EXPECT_EQ(std::memcmp(span[3].end.octet, open_end, 8), 0);

    // Not configured: only the delete of a stale copy.
    const std::vector<Message> none = bind(*c, "no-such-range", 1);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].type, TR_MSG_TIME_RANGE_DEL);
    EXPECT_TRUE(quiet(*c));

    // The pid listed is the peer's own; the one it claimed differs and shows.
    const std::string list = server.control("clients");
    EXPECT_NE(list.find("ok: 1 client"), std::string::npos) << list;
    // The unconfigured name is listed as a binding too. The server has to remember it, or a reload
    // that adds the range later could not reach this client.
    EXPECT_NE(list.find("pid " + std::to_string(getpid()) +
                        " name app-one flags 0 (warning: claims pid 4242) bindings 3: office maint no-such-range"),
              std::string::npos)
        << list;
}

// The client keeps the copy of a name it no longer binds; the delete makes
// it answer "unknown" instead of going on from a copy nobody updates.
TEST_F(Trserv, UnbindDeletesTheClientsCopyAndReloadSkipsIt) {
    start();
    auto c = client("app", 1);
    ASSERT_EQ(bind(*c, "gone", 4).size(), 4u);
    ASSERT_TRUE(c->send_bind("gone", TR_MSG_UNBIND_TIME_RANGE));
    Message m;
    ASSERT_TRUE(c->read(m));
    EXPECT_EQ(m.type, TR_MSG_TIME_RANGE_DEL);
    EXPECT_EQ(m.name, "gone");
    EXPECT_TRUE(quiet(*c));
    // Shows that the name itself was forgotten, not just that a delete was sent.
    EXPECT_NE(server.control("clients").find("bindings 0:"), std::string::npos);
    // This schedule drops "gone", which would earn a client still bound to it a second delete.
    // That makes the silence checked below meaningful.
    dir.write("schedule", "time-range office\n");
    // rfind with position 0 can match only at the very start, so this reads "the reply begins with
    // ok".
    EXPECT_EQ(server.control("reload").rfind("ok: ", 0), 0u);
    EXPECT_TRUE(quiet(*c));
}

TEST_F(Trserv, ReloadPushesOnlyTheDifferencesToTheClientsBoundToThem) {
    start();
    auto a = client("a", 1);   // office: one period changes, window changes
    auto b = client("b", 2);   // maint: unchanged
    auto g = client("g", 3);   // gone: removed
    auto n = client("n", 4);   // fresh: not configured yet, added by the reload
    ASSERT_EQ(bind(*a, "office", 4).size(), 4u);
    ASSERT_EQ(bind(*b, "maint", 4).size(), 4u);
    ASSERT_EQ(bind(*g, "gone", 4).size(), 4u);
    ASSERT_EQ(bind(*n, "fresh", 1).size(), 1u);

    // Against the default schedule, "office" gets a new end year and a later Saturday end, "gone"
    // disappears and "fresh" is new. "maint" is only spelled differently (fri and mon), so a
    // comparison of text instead of parsed content would wrongly push it.
    dir.write("schedule",
              "time-range office\n"
              "  absolute start 08:00 1 January 2026 end 18:00 31 December 2027\n"
              "  periodic weekdays 08:00 to 17:30\n"
              "  periodic Saturday 09:00 to 13:00\n"
              "time-range maint\n"
              "  periodic fri 22:00 to mon 06:00\n"
              "time-range fresh\n"
              "  periodic sun 10:00 to 11:00\n");
    const std::string reply = server.control("reload");
    EXPECT_EQ(reply.rfind("ok: ", 0), 0u) << reply;

    Message m;
    ASSERT_TRUE(a->read(m));
    EXPECT_EQ(m.type, TR_MSG_TIME_RANGE_UPDATE);
    EXPECT_EQ(m.end.octet[1], 0xEB);   // 2027
    // The new period goes in before the old one goes out.
    ASSERT_TRUE(a->read(m));
    EXPECT_EQ(m.type, TR_MSG_PERIOD_UPDATE);
    ASSERT_EQ(m.periods.size(), 1u);
    EXPECT_TRUE(has_period(m, TRL_PERIOD_DAYS, 0x20, 9, 0, 13, 0));
    ASSERT_TRUE(a->read(m));
    EXPECT_EQ(m.type, TR_MSG_PERIOD_DEL);
    ASSERT_EQ(m.periods.size(), 1u);
    EXPECT_TRUE(has_period(m, TRL_PERIOD_DAYS, 0x20, 9, 0, 12, 0));
    // Four messages answered the bind and the reload added three, so the last one is number 7.
    EXPECT_EQ(m.seq, 7u);   // numbering goes on from the bind's answer
    EXPECT_TRUE(quiet(*a));

    EXPECT_TRUE(quiet(*b));

    ASSERT_TRUE(g->read(m));
    EXPECT_EQ(m.type, TR_MSG_TIME_RANGE_DEL);
    EXPECT_EQ(m.name, "gone");
    EXPECT_TRUE(quiet(*g));

    // The bind of "fresh" was answered with a lone delete, so this client holds no copy. The
    // reload sends closed window, periods, real window, without the leading delete a bind's answer
    // has.
    ASSERT_TRUE(n->read(m));
    EXPECT_EQ(m.type, TR_MSG_TIME_RANGE_UPDATE);
    EXPECT_EQ(m.name, "fresh");
    EXPECT_EQ(m.start.octet[0], 0xFF);   // closed until its periods are in
    ASSERT_TRUE(n->read(m));
    EXPECT_EQ(m.type, TR_MSG_PERIOD_UPDATE);
    EXPECT_TRUE(has_period(m, TRL_PERIOD_DAYS, 0x40, 10, 0, 11, 0));
    ASSERT_TRUE(n->read(m));
    EXPECT_EQ(m.type, TR_MSG_TIME_RANGE_UPDATE);
    EXPECT_EQ(m.start.octet[2], 1);   // open start: 00:00 1 January 0000
    EXPECT_TRUE(quiet(*n));
}

// Makes 100 periods that differ only in their start, one minute apart. From minute 0 they start at
// 0:00 up to 1:39; from minute 1, at 0:01 up to 1:40. Two lists built one minute apart for the
// same day thus share 99 entries.
std::string hundred_periods(const char *day, int first_minute) {
    std::string text;
    for (int i = first_minute; i < first_minute + 100; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "  periodic %s %d:%02d to 23:00\n", day, i / 60, i % 60);
        text += line;
    }
    return text;
}

// A full list leaves no room to add before deleting: the deletes go first,
// and when nothing of the old list stays the window is closed meanwhile.
TEST_F(Trserv, ReloadOfAFullPeriodListStaysUnderTheLimit) {
    dir.write("schedule", "time-range full\n" + hundred_periods("mon", 0) + "time-range swap\n" +
                              hundred_periods("tue", 0));
    start();
    auto c = client("a", 1);
    ASSERT_EQ(bind(*c, "full", 4).size(), 4u);
    ASSERT_EQ(bind(*c, "swap", 4).size(), 4u);
    // full: one period replaced (99 stay); swap: all 100 replaced.
    dir.write("schedule", "time-range full\n" + hundred_periods("mon", 1) + "time-range swap\n" +
                              hundred_periods("wed", 0));
    ASSERT_EQ(server.control("reload").rfind("ok: ", 0), 0u);
    Message m;
    ASSERT_TRUE(c->read(m));
    EXPECT_EQ(m.type, TR_MSG_PERIOD_DEL);
    ASSERT_EQ(m.periods.size(), 1u);
    // Minute 0 is in the old list only, so it is the single period to go.
    EXPECT_TRUE(has_period(m, TRL_PERIOD_DAYS, 0x01, 0, 0, 23, 0));
    ASSERT_TRUE(c->read(m));
    EXPECT_EQ(m.type, TR_MSG_PERIOD_UPDATE);
    ASSERT_EQ(m.periods.size(), 1u);
    // Minute 100, written 1:40, is the single new one. It may come only now, since the list was
    // full until the delete.
    EXPECT_TRUE(has_period(m, TRL_PERIOD_DAYS, 0x01, 1, 40, 23, 0));

    // No period of "swap" survives the change of day, so between the delete and the update the
    // client's list is empty. The closed window sent first keeps that from reading as a range
    // without periods, which would count as inside.
    ASSERT_TRUE(c->read(m));
    EXPECT_EQ(m.type, TR_MSG_TIME_RANGE_UPDATE);
    EXPECT_EQ(m.name, "swap");
    EXPECT_EQ(m.start.octet[0], 0xFF);   // closed
    ASSERT_TRUE(c->read(m));
    EXPECT_EQ(m.type, TR_MSG_PERIOD_DEL);
    EXPECT_EQ(m.periods.size(), 100u);
    ASSERT_TRUE(c->read(m));
    EXPECT_EQ(m.type, TR_MSG_PERIOD_UPDATE);
    EXPECT_EQ(m.periods.size(), 100u);
    EXPECT_TRUE(has_period(m, TRL_PERIOD_DAYS, 0x04, 1, 39, 23, 0));
    ASSERT_TRUE(c->read(m));
    EXPECT_EQ(m.type, TR_MSG_TIME_RANGE_UPDATE);
    // A closed start has 0xFF in the month octet as well, so a month of 1 proves the real window
    // is back.
    EXPECT_EQ(m.start.octet[2], 1);   // its own (open) window again
    EXPECT_TRUE(quiet(*c));
}

TEST_F(Trserv, SighupReloadsToo) {
    start();
    auto a = client("a", 1);
    ASSERT_EQ(bind(*a, "gone", 4).size(), 4u);
    dir.write("schedule", "time-range gone\n  periodic daily 01:00 to 02:30\n");
    // A signal brings no reply to wait for, so the first read below is what waits for the reload
    // to happen.
    server.signal(SIGHUP);
    Message m;
    ASSERT_TRUE(a->read(m));
    // The window did not change, so no window message comes: just the new period, then the delete
    // of the old one.
    EXPECT_EQ(m.type, TR_MSG_PERIOD_UPDATE);
    EXPECT_TRUE(has_period(m, TRL_PERIOD_DAYS, 0x7F, 1, 0, 2, 30));
    ASSERT_TRUE(a->read(m));
    EXPECT_EQ(m.type, TR_MSG_PERIOD_DEL);
    EXPECT_TRUE(has_period(m, TRL_PERIOD_DAYS, 0x7F, 1, 0, 2, 0));
}

// A burst of SIGHUPs, the file changing between them: signals that arrive
// together make one reload, and the last one always reads the last file. The
// client applies what it gets and ends with the file's content.
TEST_F(Trserv, SighupBurstEndsServingTheLastFile) {
    start();
    auto a = client("a", 1);
    ASSERT_EQ(bind(*a, "gone", 4).size(), 4u);
    std::set<std::pair<int, int>> periods = {{1, 0}};   // hour and minute of each start
    for (int i = 1; i <= 60; ++i) {
        dir.write("schedule", "time-range gone\n  periodic daily 01:" + std::to_string(10 + i % 40) + " to 02:30\n");
        server.signal(SIGHUP);
    }
    Message m;
    while (a->read(m, 500)) {
        if (m.type == TR_MSG_TIME_RANGE_DEL) periods.clear();   // a reload that read the file half written
        for (const tr_period_msg &p : m.periods) {
            const std::pair<int, int> start{p.start.octet[4], p.start.octet[5]};
            if (m.type == TR_MSG_PERIOD_UPDATE) periods.insert(start);
            if (m.type == TR_MSG_PERIOD_DEL) periods.erase(start);
        }
    }
    EXPECT_EQ(periods, (std::set<std::pair<int, int>>{{1, 10 + 60 % 40}})) << server.log();
    const std::string log = server.log();
    std::size_t reloads = 0;
    for (std::size_t p = log.find("reload (SIGHUP)"); p != std::string::npos; p = log.find("reload (SIGHUP)", p + 1)) {
        ++reloads;
    }
    EXPECT_GE(reloads, 1u);
    EXPECT_LE(reloads, 60u);
}

TEST_F(Trserv, BadFileOnReloadKeepsTheOldScheduleAndSaysWhy) {
    start();
    auto a = client("a", 1);
    ASSERT_EQ(bind(*a, "office", 4).size(), 4u);
    dir.write("schedule", "time-range office\n  periodic weekdays 08:00 to 17:30\n  periodic someday 1:00 to 2:00\n"
                          "  periodic mon 25:00 to 26:00\n");
    const std::string file = dir.path() + "/schedule";
    const std::string reply = server.control("reload");
    EXPECT_EQ(reply, "fail: " + file + ":3: unknown day 'someday': write 'periodic DAYS HH:MM to "
                     "HH:MM' or 'periodic DAY HH:MM to DAY HH:MM' (the old schedule stays in force)\n" +
                     file + ":4: bad time '25:00': expected HH:MM from 00:00 to 23:59\n" +
                     file + ": 2 errors; check the file with 'trserv --check " + file + "' before reloading\n");
    EXPECT_NE(server.log().find("schedule:3: unknown day 'someday'"), std::string::npos) << server.log();
    EXPECT_NE(server.log().find("schedule:4: bad time '25:00'"), std::string::npos) << server.log();
    EXPECT_TRUE(quiet(*a));
    // New binds are still answered from the old schedule.
    const std::vector<Message> got = bind(*a, "gone", 4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(has_period(got[2], TRL_PERIOD_DAYS, 0x7F, 1, 0, 2, 0));
}

// A reload by signal that the file refuses logs every bad line, up to the
// bound that check uses, and their count.
TEST_F(Trserv, RefusedSighupReloadLogsEveryErrorUpToTheBound) {
    start();
    const std::string file = dir.path() + "/schedule";
    struct Case {
        int bad;           // bad lines in the file
        std::size_t listed;
        const char *tail;
    } cases[] = {
        {1, 1, ": 1 error; check the file with 'trserv --check "},
        {50, 50, ": 50 errors; check the file with 'trserv --check "},
        {51, 50, ": 51 errors, the first 50 shown; check the file with 'trserv --check "},
    };
    int blank = 0;   // lines that make each case's log lines differ from the last case's
    for (const Case &c : cases) {
        std::string text = "time-range office\n" + std::string(++blank, '\n');
        for (int i = 0; i < c.bad; ++i) text += "  periodic mon 08:0" + std::to_string(i % 10) + "\n";
        dir.write("schedule", text);
        const std::size_t before = server.log().size();
        server.signal(SIGHUP);
        const std::string summary = file + std::string(c.tail) + file + "' before reloading\n";
        std::string log;
        for (int tries = 0; tries < 500 && log.find(summary) == std::string::npos; ++tries) {
            usleep(10000);
            log = server.log().substr(before);
        }
        ASSERT_NE(log.find(summary), std::string::npos) << log;
        std::size_t listed = 0;
        for (std::size_t p = log.find(file + ":"); p != std::string::npos; p = log.find(file + ":", p + 1)) {
            const std::size_t at = p + file.size() + 1;
            if (at < log.size() && log[at] >= '0' && log[at] <= '9') ++listed;
        }
        EXPECT_EQ(listed, c.listed) << log;
        EXPECT_NE(log.find("reload (SIGHUP) failed: " + file + ":" + std::to_string(2 + blank) + ": expected 'to' after the start time: write "
                           "'periodic DAYS HH:MM to HH:MM' or 'periodic DAY HH:MM to DAY HH:MM' (the old "
                           "schedule stays in force)\n"),
                  std::string::npos)
            << log;
    }
}

// Each kind of bad input ends that client's connection and nobody else's.
TEST_F(Trserv, GarbageAndBadLengthsDropTheSenderOnly) {
    start();
    auto good = client("good", 1);
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"length below the header", trl::test::frame(TR_MSG_BIND_TIME_RANGE, {})},
        {"length above 4096", {}},
        {"type 9", trl::test::frame(9, std::vector<uint8_t>(49))},
        {"server-to-library type", trl::test::frame(TR_MSG_TIME_RANGE_UPDATE, std::vector<uint8_t>(49))},
        {"short bind payload", trl::test::frame(TR_MSG_BIND_TIME_RANGE, std::vector<uint8_t>(48))},
        {"long client info", trl::test::frame(TR_MSG_CLIENT_INFO, std::vector<uint8_t>(41))},
        {"bind of an empty name", trl::test::frame(TR_MSG_BIND_TIME_RANGE, std::vector<uint8_t>(49))},
    };
    // Octets 10 and 11 of the header hold the message length, high octet first: 0x00 0x0A is 10,
    // and 0x10 0x01 further down is 4097, one over the limit.
    cases[0].bytes[10] = 0;
    cases[0].bytes[11] = 10;   // len 10
    cases[1].bytes = trl::test::frame(TR_MSG_BIND_TIME_RANGE, {});
    cases[1].bytes[10] = 0x10;
    cases[1].bytes[11] = 0x01;   // len 4097
    for (const Case &c : cases) {
        // Each case needs its own connection, because the server ends it. Nothing but the bad
        // bytes is sent, so no earlier message can be the cause.
        RawClient bad;
        ASSERT_TRUE(bad.connect(server.server_path()));
        ASSERT_TRUE(bad.send_bytes(c.bytes)) << c.what;
        // For the oversized length only a header was sent. The server has to refuse on the length
        // field alone and not wait for the rest.
        EXPECT_TRUE(bad.closed_by_server()) << c.what;
    }
    // This client connected before the bad ones, so a full answer shows that its connection
    // outlived all of them.
    EXPECT_EQ(bind(*good, "office", 4).size(), 4u);
    const std::string log = server.log();
    EXPECT_NE(log.find("bad message length 10"), std::string::npos) << log;
    EXPECT_NE(log.find("bad message length 4097"), std::string::npos) << log;
    EXPECT_NE(log.find("unexpected message type 9"), std::string::npos) << log;
    EXPECT_NE(log.find("unexpected message type 3"), std::string::npos) << log;
}

TEST_F(Trserv, ServesSixtyFourClientsBoundToFiftyNamesEach) {
    std::string text;
    for (int r = 0; r < 50; ++r) {
        // The digits stay valid over all 50 ranges: starts run from 00:00 to 09:00 and ends from
        // 23:10 (r = 0) to 23:59 (r = 49). Each range has one daily period and one span, two in
        // all.
        text += "time-range r" + std::to_string(r) + "\n  periodic daily 0" + std::to_string(r % 10) + ":00 to 23:" +
                std::to_string(10 + r % 50) + "\n  periodic Sunday 1:00 to Tuesday 2:00\n";
    }
    dir.write("schedule", text);
    start();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 64; ++i) {
        clients.push_back(client("c" + std::to_string(i), static_cast<uint32_t>(1000 + i)));
        // All binds go out before any answer is read, so the server has to hold answers for many
        // clients at the same time.
        for (int r = 0; r < 50; ++r) ASSERT_TRUE(clients.back()->send_bind("r" + std::to_string(r)));
    }
    for (int i = 0; i < 64; ++i) {
        int updates = 0, periods = 0;
        Message m;
        // 50 binds with four messages each make 200. The count is tested before the read, so a
        // complete set ends the loop without waiting for a message that will not come.
        for (int k = 0; k < 200 && clients[i]->read(m, 5000); ++k) {
            // Every answer holds two window messages, the closed one and the real one. Skipping
            // starts with 0xFF leaves one per name; an open start has year 0 and is counted.
            if (m.type == TR_MSG_TIME_RANGE_UPDATE && m.start.octet[0] != 0xFF) ++updates;
            if (m.type == TR_MSG_PERIOD_UPDATE && m.periods.size() == 2) ++periods;
        }
        EXPECT_EQ(updates, 50) << "client " << i;
        EXPECT_EQ(periods, 50) << "client " << i;
    }
    const std::string list = server.control("clients");
    EXPECT_NE(list.find("ok: 64 clients\n"), std::string::npos);
    std::size_t bound50 = 0;
    for (std::size_t p = list.find("bindings 50:"); p != std::string::npos; p = list.find("bindings 50:", p + 1)) {
        ++bound50;
    }
    EXPECT_EQ(bound50, 64u);
}

// Both clients live in the test process; reaching one by its pid is shown in
// the hardening tests with a client of another process.
TEST_F(Trserv, ControlSendsShowAndDebugToAClientByName) {
    start();
    const uint32_t me = static_cast<uint32_t>(getpid());
    auto a = client("alpha", me);
    auto b = client("beta", me);
    ASSERT_EQ(bind(*a, "office", 4).size(), 4u);   // client info surely in
    ASSERT_EQ(bind(*b, "office", 4).size(), 4u);

    EXPECT_EQ(server.control("show alpha table").rfind("ok: sent show to #1 alpha (pid " + std::to_string(me) + ")\n", 0),
              0u);
    Message m;
    ASSERT_TRUE(a->read(m));
    EXPECT_EQ(m.type, TR_MSG_LIB_SHOW);
    EXPECT_EQ(m.show_type, 1u);
    EXPECT_EQ(server.control("show beta stat").rfind("ok: ", 0), 0u);
    ASSERT_TRUE(b->read(m));
    EXPECT_EQ(m.type, TR_MSG_LIB_SHOW);
    EXPECT_EQ(m.show_type, 2u);
    // Both clients by their one pid: the shared parser reads both back from
    // the targets line, and the text is the prose alone.
    const std::string pid = std::to_string(me);
    const trl::tools::control::Reply both = trl::tools::control::parse_reply(server.control("show " + pid + " table"));
    EXPECT_EQ(both.status, trl::tools::control::Status::Ok);
    EXPECT_EQ(both.targets, (std::vector<long>{static_cast<long>(me), static_cast<long>(me)}));
    EXPECT_EQ(both.text, "ok: sent show to #1 alpha (pid " + pid + ")\nsent show to #2 beta (pid " + pid + ")\n");
    ASSERT_TRUE(a->read(m));
    ASSERT_TRUE(b->read(m));
    // Debug answers carry no targets line.
    EXPECT_FALSE(trl::tools::control::parse_reply(server.control("debug beta msg off")).has_targets);
    ASSERT_TRUE(b->read(m));

    struct Case {
        const char *command;
        uint32_t type, op;
    } cases[] = {{"debug alpha msg on", 0, 1}, {"debug alpha detail on", 1, 1}, {"debug alpha both off", 2, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(server.control(c.command).rfind("ok: ", 0), 0u) << c.command;
        ASSERT_TRUE(a->read(m)) << c.command;
        EXPECT_EQ(m.type, TR_MSG_LIB_DEBUG) << c.command;
        EXPECT_EQ(m.debug_type, c.type) << c.command;
        EXPECT_EQ(m.op, c.op) << c.command;
    }
    EXPECT_TRUE(quiet(*b));
    EXPECT_EQ(server.control("show gamma table"), "fail: no client with the name or pid 'gamma'\n");
    EXPECT_EQ(server.control("debug alpha loud on").rfind("error: ", 0), 0u);
    EXPECT_EQ(server.control("frobnicate").rfind("error: commands:", 0), 0u);
}

// Every user may enter the directory (and connect); only the owner may
// write to it or use the control socket.
TEST_F(Trserv, SocketsAreOwnerOnlyWhereThatMatters) {
    start();
    struct stat st {};
    ASSERT_EQ(stat((dir.path() + "/tr").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(stat(server.control_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The socket file's permissions are the first guard; the server also checks
// every control peer's user id, which this shows by opening the file up.
TEST_F(Trserv, ControlRefusesOtherUsers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    start();
    // Both directories must be passable and the socket writable for others. Otherwise the connect
    // would already fail on file permissions and the check of the peer's user id would not be
    // reached.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir.path() + "/tr").c_str(), 0755), 0);
    ASSERT_EQ(chmod(server.control_path().c_str(), 0666), 0);
    int fds[2];
    // A pipe carries the child's reply back, since a gtest failure recorded in the forked child
    // would not reach the parent's results.
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // The group goes first: after setuid has given up root, the process may no longer change
        // it. Exit code 3 tells the parent that the switch failed.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        const std::string reply = server.control("clients");
        (void)!write(fds[1], reply.data(), reply.size());
        // _exit leaves without running destructors or exit handlers, which belong to the parent's
        // copy of the test.
        _exit(0);
    }
    // As long as the parent holds a write end of its own, the read loop below would never see the
    // end of the data.
    close(fds[1]);
    std::string reply;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(reply, "error: permission denied\n");
    EXPECT_NE(server.log().find("control connection of user 65534 refused"), std::string::npos) << server.log();
    // The refusal concerns the other user only: the server's own user is still answered.
    EXPECT_EQ(server.control("clients").rfind("ok: 0 clients", 0), 0u);
}

TEST_F(Trserv, SecondServerOnTheSameSocketRefusesToStart) {
    start();
    // Appends the second server's errors to the first one's log, so the reason for its refusal can
    // be looked up there.
    const std::string second = std::string(TRSERV_PATH) + " " + dir.path() + "/schedule 2>>" + dir.path() + "/trserv.log";
    // system() waits for the second server to exit and returns a wait status, which has to be
    // unpacked before the exit code can be compared.
    const int status = std::system(second.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(server.log().find("another server is listening there"), std::string::npos) << server.log();
    // The first one still serves.
    auto c = client("still", 1);
    EXPECT_EQ(bind(*c, "office", 4).size(), 4u);
}

TEST_F(Trserv, StopsCleanlyAndLeavesNoSocketBehind) {
    start();
    // SIGTERM lets the server tidy up, which SIGKILL would not. Both socket paths must then be
    // gone, so stat has to fail for each.
    server.stop(SIGTERM);
    struct stat st {};
    EXPECT_NE(stat(server.server_path().c_str(), &st), 0);
    EXPECT_NE(stat(server.control_path().c_str(), &st), 0);
}

}  // namespace
