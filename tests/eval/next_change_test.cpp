// The next change of a range's answer, held against the membership test
// itself: fixed cases for the window, the periods, the exact second, skipped
// and repeated local hours and far windows, and a property test that walks
// the membership test minute by minute over four weeks around each offset
// change of a year, in four zones, over random ranges.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "eval/trl_next_change_rounds.h"
#include "support/store_fixture.h"
#include "support/zone_guard.h"

namespace {

using namespace trl::test;
using trl::detail::kRoundLength;
using trl::detail::kSkipMargin;

bool zone_available(const std::string &zone) {
    if (zone.find('/') == std::string::npos) return true;  // a POSIX rule such as UTC0
    const char *dir = std::getenv("TZDIR");
    const std::string path = std::string(dir != nullptr ? dir : "/usr/share/zoneinfo") + "/" + zone;
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

int answer(const char *name, time_t t) { return trl_is_time_in_time_range(name, &t); }

// Year-month-day hour:minute:second.tenths, each byte as a number.
std::string text(const trl_mibtime &v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%u-%u-%u %u:%02u:%02u.%u", v.octet[0] * 256u + v.octet[1], v.octet[2],
                  v.octet[3], v.octet[4], v.octet[5], v.octet[6], v.octet[7]);
    return buf;
}

// The range as stored, for failure messages.
std::string describe(const char *name) {
    const trl_time_range *tr = trl_lookup_time_range(name);
    if (tr == nullptr) return "(no range)";
    std::ostringstream out;
    out << "window " << text(tr->start) << " .. " << text(tr->end) << ", " << tr->period_count << " periods:";
    for (const trl_period *p = tr->periods; p != nullptr; p = p->next)
        out << "\n  type " << p->type << " days 0x" << std::hex << p->weekdays << std::dec << " end_day " << p->end_day
            << " " << text(p->start) << " .. " << text(p->end);
    return out.str();
}

class NextChangeTest : public StoreTest {
protected:
    static void zone(const char *tz) { trl::test::ZoneGuard::set(tz); }

    static void range(const char *name, trl_mibtime s, trl_mibtime e) {
        ASSERT_EQ(trl_create_time_range(name, &s, &e), TRL_OK);
    }
    static void wide(const char *name) { range(name, mibtime(1970, 1, 1, 0, 0), mibtime(2100, 12, 31, 23, 59)); }
    static void period(const char *name, trl_period req) {
        ASSERT_NE(trl_create_period(name, &req, nullptr), nullptr);
    }

    // The next change from `from` must be `expected` with the other answer,
    // and the membership test must agree on both sides of that second.
    static void expect_change(const char *name, time_t from, time_t expected) {
        time_t when = 0;
        int after = -1;
        ASSERT_EQ(trl_next_time_range_change(name, from, &when, &after), 0) << describe(name);
        EXPECT_EQ(when, expected) << "from " << from << " off by " << (when - expected) << " s\n" << describe(name);
        EXPECT_EQ(after, 1 - answer(name, from));
        EXPECT_EQ(answer(name, expected), after);
        EXPECT_EQ(answer(name, expected - 1), answer(name, from));
    }

    static void expect_no_change(const char *name, time_t from) {
        time_t when = 12345;
        int after = 7;
        EXPECT_EQ(trl_next_time_range_change(name, from, &when, &after), 1) << "change at " << when;
        EXPECT_EQ(when, 12345);
        EXPECT_EQ(after, 7);
    }

    trl::test::ZoneGuard zone_{"UTC0"};   // every test starts in UTC
};

TEST_F(NextChangeTest, RefusesBadArgumentsAndUnknownNames) {
    wide("r");
    const std::string long_name(33, 'r');
    time_t when = 12345;
    int after = 7;
    const struct {
        const char *name;
        time_t *when;
        int *after;
    } cases[] = {
        {nullptr, &when, &after}, {"r", nullptr, &after}, {"r", &when, nullptr},
        {long_name.c_str(), &when, &after}, {"", &when, &after}, {"R", &when, &after},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(trl_next_time_range_change(c.name, utc(2026, 1, 1, 0, 0), c.when, c.after), TRL_RANGE_ERROR)
            << (c.name ? c.name : "(null)");
        EXPECT_EQ(when, 12345);
        EXPECT_EQ(after, 7);
    }
    // A 32-character name is searched.
    const std::string name32(32, 'n');
    range(name32.c_str(), mibtime(2026, 1, 1, 0, 0), mibtime(2026, 1, 2, 0, 0));
    expect_change(name32.c_str(), utc(2025, 12, 31, 0, 0), utc(2026, 1, 1, 0, 0));
}

TEST_F(NextChangeTest, WindowWithoutPeriods) {
    range("w", mibtime(2026, 1, 10, 8, 0), mibtime(2026, 1, 20, 17, 0));
    expect_change("w", utc(2026, 1, 1, 0, 0), utc(2026, 1, 10, 8, 0));
    expect_change("w", utc(2026, 1, 10, 7, 59, 59), utc(2026, 1, 10, 8, 0));
    // Both end minutes belong to the window; the change is the minute after.
    expect_change("w", utc(2026, 1, 10, 8, 0), utc(2026, 1, 20, 17, 1));
    expect_change("w", utc(2026, 1, 20, 17, 0, 59), utc(2026, 1, 20, 17, 1));
    expect_no_change("w", utc(2026, 1, 20, 17, 1));
    expect_no_change("w", utc(2030, 6, 1, 0, 0));
}

TEST_F(NextChangeTest, WindowBoundsWithSecondsOrFieldsOutOfRange) {
    const struct {
        trl_mibtime start, end;
        time_t from, opens, closes;
    } cases[] = {
        // A start second past the minute: that minute is still below it.
        {mibtime(2026, 1, 10, 8, 0, 30), mibtime(2026, 1, 10, 9, 0), utc(2026, 1, 1, 0, 0), utc(2026, 1, 10, 8, 1),
         utc(2026, 1, 10, 9, 1)},
        // An end with tenths: its minute is inside, the next is not.
        {mibtime(2026, 1, 10, 8, 0), mibtime(2026, 1, 10, 9, 0, 0, 5), utc(2026, 1, 1, 0, 0), utc(2026, 1, 10, 8, 0),
         utc(2026, 1, 10, 9, 1)},
        // Minute 60, day 31 of February.
        {mibtime(2026, 1, 10, 8, 60), mibtime(2026, 2, 31, 0, 0), utc(2026, 1, 1, 0, 0), utc(2026, 1, 10, 9, 0),
         utc(2026, 3, 1, 0, 0)},
        // Month 13, and day 0 of a month.
        {mibtime(2026, 13, 1, 0, 0), mibtime(2027, 2, 0, 0, 0), utc(2026, 6, 1, 0, 0), utc(2027, 1, 1, 0, 0),
         utc(2027, 2, 1, 0, 0)},
        // Hour 24.
        {mibtime(2026, 5, 3, 24, 0), mibtime(2026, 5, 4, 23, 59, 59), utc(2026, 5, 3, 12, 0), utc(2026, 5, 4, 0, 0),
         utc(2026, 5, 5, 0, 0)},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(n++);
        range("w", c.start, c.end);
        expect_change("w", c.from, c.opens);
        expect_change("w", c.opens, c.closes);
        expect_no_change("w", c.closes);
    }
    // Month 13 up to month 0 of the next year: the window holds no minute.
    range("e", mibtime(2026, 13, 1, 0, 0), mibtime(2027, 0, 5, 0, 0));
    expect_no_change("e", utc(2026, 6, 1, 0, 0));
}

TEST_F(NextChangeTest, DaysPeriodSteps) {
    wide("d");
    // Monday and Wednesday, 08:00 to 17:00. 5 January 2026 is a Monday.
    period("d", period_req(TRL_PERIOD_DAYS, 0x05, 7, tod(8, 0), tod(17, 0)));
    expect_change("d", utc(2026, 1, 5, 0, 0), utc(2026, 1, 5, 8, 0));
    expect_change("d", utc(2026, 1, 5, 8, 0), utc(2026, 1, 5, 17, 1));
    expect_change("d", utc(2026, 1, 5, 17, 1), utc(2026, 1, 7, 8, 0));
    expect_change("d", utc(2026, 1, 7, 17, 1), utc(2026, 1, 12, 8, 0));
    // From the middle of a minute: the change is the first second of a minute.
    expect_change("d", utc(2026, 1, 5, 16, 59, 31), utc(2026, 1, 5, 17, 1));
}

TEST_F(NextChangeTest, PeriodsThatTouchOrOverlapJoin) {
    wide("j");
    // Friday 18:00 to Monday 06:00 (a span past Sunday), a days period that
    // goes on from Monday 06:01 to 09:00, and one inside the span.
    period("j", period_req(TRL_PERIOD_SPAN, 0x10, 1, tod(18, 0), tod(6, 0)));
    period("j", period_req(TRL_PERIOD_DAYS, 0x01, 7, tod(6, 1), tod(9, 0)));
    period("j", period_req(TRL_PERIOD_DAYS, 0x20, 7, tod(0, 0), tod(23, 59)));
    expect_change("j", utc(2026, 1, 9, 12, 0), utc(2026, 1, 9, 18, 0));  // Friday
    expect_change("j", utc(2026, 1, 9, 18, 0), utc(2026, 1, 12, 9, 1));  // Monday 09:01
}

TEST_F(NextChangeTest, NeverChanges) {
    // Every minute of every day, in a window with no representable end.
    const trl_mibtime all_ones = {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
    range("always", mibtime(1970, 1, 1, 0, 0), all_ones);
    period("always", period_req(TRL_PERIOD_DAYS, 0x7f, 7, tod(0, 0), tod(23, 59)));
    expect_no_change("always", utc(2026, 3, 1, 12, 0));
    // A start with a date part: the period holds no moment.
    wide("never");
    period("never", period_req(TRL_PERIOD_DAYS, 0x7f, 7, mibtime(2026, 1, 1, 8, 0), tod(17, 0)));
    expect_no_change("never", utc(2026, 3, 1, 12, 0));
    // Before a far window whose periods hold nothing.
    range("later", mibtime(2040, 1, 1, 0, 0), mibtime(2041, 1, 1, 0, 0));
    period("later", period_req(TRL_PERIOD_DAYS, 0, 7, tod(0, 0), tod(23, 59)));
    expect_no_change("later", utc(2026, 3, 1, 12, 0));
}

TEST_F(NextChangeTest, FarWindowsAreReachedWithoutWalkingThere) {
    range("far", mibtime(2040, 2, 29, 13, 37), mibtime(2090, 7, 4, 23, 59));
    period("far", period_req(TRL_PERIOD_DAYS, 0x7f, 7, tod(0, 0), tod(23, 59)));
    expect_change("far", utc(2026, 3, 1, 12, 0), utc(2040, 2, 29, 13, 37));
    expect_change("far", utc(2040, 2, 29, 13, 37), utc(2090, 7, 5, 0, 0));
    expect_no_change("far", utc(2090, 7, 5, 0, 0));
    // A far window that opens on a Tuesday; the period holds on Thursdays only.
    range("far2", mibtime(2040, 1, 3, 0, 0), mibtime(2090, 7, 4, 23, 59));
    period("far2", period_req(TRL_PERIOD_DAYS, 0x08, 7, tod(10, 0), tod(11, 0)));
    expect_change("far2", utc(2026, 3, 1, 12, 0), utc(2040, 1, 5, 10, 0));
}

TEST_F(NextChangeTest, SkippedHourLandsOnTheFirstMinuteThatExists) {
    if (!zone_available("Europe/Berlin")) GTEST_SKIP() << "zoneinfo file Europe/Berlin missing (package tzdata)";
    zone("Europe/Berlin");
    wide("gap");
    // Sundays from 02:30, a time that 29 March 2026 skips (02:00 CET is 03:00 CEST).
    period("gap", period_req(TRL_PERIOD_DAYS, 0x40, 7, tod(2, 30), tod(4, 0)));
    const time_t jump = utc(2026, 3, 29, 1, 0);
    expect_change("gap", jump - 3 * 3600, jump);
    expect_change("gap", jump, utc(2026, 3, 29, 2, 1));  // 04:01 CEST
    // A period wholly inside the skipped hour holds on other Sundays only.
    wide("inside");
    period("inside", period_req(TRL_PERIOD_DAYS, 0x40, 7, tod(2, 0), tod(2, 59)));
    expect_change("inside", jump - 3 * 3600, utc(2026, 4, 5, 0, 0));
    // A week earlier the hour exists.
    expect_change("gap", utc(2026, 3, 22, 0, 0), utc(2026, 3, 22, 1, 30));
}

TEST_F(NextChangeTest, RepeatedHourCountsTwice) {
    if (!zone_available("Europe/Berlin")) GTEST_SKIP() << "zoneinfo file Europe/Berlin missing (package tzdata)";
    zone("Europe/Berlin");
    wide("twice");
    // Sundays 02:00 to 02:29; 25 October 2026 has 02:00..02:59 twice.
    period("twice", period_req(TRL_PERIOD_DAYS, 0x40, 7, tod(2, 0), tod(2, 29)));
    const time_t steps[] = {utc(2026, 10, 25, 0, 0), utc(2026, 10, 25, 0, 30), utc(2026, 10, 25, 1, 0),
                            utc(2026, 10, 25, 1, 30)};
    time_t from = utc(2026, 10, 24, 23, 50);  // 01:50 CEST
    for (time_t step : steps) {
        expect_change("twice", from, step);
        from = step;
    }
}

TEST_F(NextChangeTest, WindowEndingInTheRepeatedHour) {
    if (!zone_available("America/New_York"))
        GTEST_SKIP() << "zoneinfo file America/New_York missing (package tzdata)";
    zone("America/New_York");
    // On 1 November 2026 01:00..01:59 comes twice (EDT, then EST).
    range("end", mibtime(2026, 10, 1, 0, 0), mibtime(2026, 11, 1, 1, 14));
    const time_t back = utc(2026, 11, 1, 6, 0);
    expect_change("end", utc(2026, 10, 31, 12, 0), back - 45 * 60);  // 01:15 EDT
    expect_change("end", back - 45 * 60, back);                      // 01:00 EST
    expect_change("end", back, back + 15 * 60);                      // 01:15 EST
    expect_no_change("end", back + 15 * 60);
}

TEST_F(NextChangeTest, HalfHourShift) {
    if (!zone_available("Australia/Lord_Howe"))
        GTEST_SKIP() << "zoneinfo file Australia/Lord_Howe missing (package tzdata)";
    zone("Australia/Lord_Howe");
    wide("lh");
    // Sundays 01:40 to 01:49: on 5 April 2026 02:00 (+11) becomes 01:30 (+10:30).
    period("lh", period_req(TRL_PERIOD_DAYS, 0x40, 7, tod(1, 40), tod(1, 49)));
    const time_t back = utc(2026, 4, 4, 15, 0);
    expect_change("lh", back - 3600, back - 20 * 60);
    expect_change("lh", back - 20 * 60, back - 10 * 60);
    expect_change("lh", back - 10 * 60, back + 10 * 60);
    expect_change("lh", back + 10 * 60, back + 20 * 60);
    // On 4 October 2026 02:00 (+10:30) becomes 02:30 (+11); from 02:10 lands at the jump.
    wide("lh2");
    period("lh2", period_req(TRL_PERIOD_DAYS, 0x40, 7, tod(2, 10), tod(2, 40)));
    const time_t ahead = utc(2026, 10, 3, 15, 30);
    expect_change("lh2", ahead - 3600, ahead);
    expect_change("lh2", ahead, ahead + 11 * 60);
}

TEST_F(NextChangeTest, SeesTheTableAsItIsAndTakesTheLock) {
    wide("t");
    period("t", period_req(TRL_PERIOD_DAYS, 0x7f, 7, tod(8, 0), tod(9, 0)));
    expect_change("t", utc(2026, 1, 5, 0, 0), utc(2026, 1, 5, 8, 0));
    const trl_mibtime s = mibtime(2026, 1, 5, 4, 0), e = mibtime(2100, 1, 1, 0, 0);
    ASSERT_EQ(trl_time_range_set("t", &s, &e), TRL_OK);
    period("t", period_req(TRL_PERIOD_DAYS, 0x7f, 7, tod(5, 0), tod(6, 0)));
    // The lock is recursive: the caller may hold it.
    pthread_mutex_lock(&g_trl_top.lock);
    expect_change("t", utc(2026, 1, 5, 0, 0), utc(2026, 1, 5, 5, 0));
    pthread_mutex_unlock(&g_trl_top.lock);
}

// Past 65535 the year wraps in the date-time the membership test builds, so
// a period that begins on the first day of year 65536 turns the answer only
// where the wrapped date lies inside the window.
TEST_F(NextChangeTest, PeriodBeginningPastTheLastYearOfTheDateTime) {
    const time_t new_year = utc(65536, 1, 1, 0, 0);
    struct tm day {};
    gmtime_r(&new_year, &day);
    const unsigned weekday = day.tm_wday == 0 ? 7u : static_cast<unsigned>(day.tm_wday);
    const trl_mibtime all_ones = {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
    const trl_period p = period_req(TRL_PERIOD_DAYS, 1u << (weekday - 1), 7, tod(0, 45), tod(3, 30));
    const time_t from = utc(65535, 12, 28, 12, 0);
    // A window from 1970: year 0 lies before it.
    range("from1970", mibtime(1970, 1, 1, 0, 0), all_ones);
    period("from1970", p);
    EXPECT_EQ(answer("from1970", new_year + 45 * 60), TRL_NOT_IN_RANGE);
    expect_no_change("from1970", from);
    // A window from year 0: the wrapped date lies inside it.
    range("from0", mibtime(0, 1, 1, 0, 0), all_ones);
    period("from0", p);
    expect_change("from0", from, new_year + 45 * 60);
}

// ---- The moments the search itself introduces ------------------------------
// A round from t ends at t + kRoundLength; after a round without a change the
// search goes on from that end, or skips to kSkipMargin before the window's
// edge. A change exactly at any of these moments must be found.

TEST_F(NextChangeTest, WindowOpeningAtTheEndOfARound) {
    // From a whole day: the window opens when the first round ends.
    range("w", mibtime(2026, 1, 9, 0, 0), mibtime(2026, 12, 31, 23, 59));
    expect_change("w", utc(2026, 1, 1, 0, 0), utc(2026, 1, 9, 0, 0));
    ASSERT_EQ(utc(2026, 1, 1, 0, 0) + kRoundLength, utc(2026, 1, 9, 0, 0));
}

TEST_F(NextChangeTest, PeriodBeginningAtTheEndOfTheRoundAfterASkip) {
    // Saturday 31 January 10:17: the window opens on Monday 2 March 08:00, so
    // the search skips to Saturday 28 February 08:00, whose round ends on
    // Sunday 8 March 08:00, the first Sunday period of the window.
    range("maint", mibtime(2026, 3, 2, 8, 0), mibtime(2026, 12, 31, 18, 0));
    period("maint", period_req(TRL_PERIOD_DAYS, 0x40, 7, tod(8, 0), tod(12, 0)));
    const time_t opens = utc(2026, 3, 2, 8, 0), first_sunday = utc(2026, 3, 8, 8, 0);
    ASSERT_EQ(opens - kSkipMargin + kRoundLength, first_sunday);
    expect_change("maint", utc(2026, 1, 31, 10, 17), first_sunday);
    expect_change("maint", first_sunday, utc(2026, 3, 8, 12, 1));
    expect_change("maint", utc(2026, 3, 8, 12, 1), utc(2026, 3, 15, 8, 0));
}

// Window edges and period starts on the end of each of the first rounds, from
// a whole day, a whole minute and the middle of a minute.
TEST_F(NextChangeTest, ChangesOnEveryRoundEnd) {
    const time_t froms[] = {utc(2026, 2, 1, 0, 0), utc(2026, 2, 3, 13, 47), utc(2026, 2, 3, 13, 47, 29)};
    for (const time_t from : froms) {
        for (int k = 1; k <= 3; ++k) {
            // The minute that begins at the round's end, or holds it.
            const time_t end = (from + k * kRoundLength) / 60 * 60;
            struct tm at {};
            gmtime_r(&end, &at);
            const trl_mibtime edge = mibtime(static_cast<unsigned>(at.tm_year + 1900), static_cast<unsigned>(at.tm_mon + 1),
                                             static_cast<unsigned>(at.tm_mday), static_cast<unsigned>(at.tm_hour),
                                             static_cast<unsigned>(at.tm_min));
            const time_t before_end = end - 60;
            struct tm b {};
            gmtime_r(&before_end, &b);
            const trl_mibtime last_inside =
                mibtime(static_cast<unsigned>(b.tm_year + 1900), static_cast<unsigned>(b.tm_mon + 1),
                        static_cast<unsigned>(b.tm_mday), static_cast<unsigned>(b.tm_hour), static_cast<unsigned>(b.tm_min));
            SCOPED_TRACE("from " + std::to_string(from) + ", round " + std::to_string(k));
            // The window opens there; it closes there.
            range("opens", edge, mibtime(2100, 1, 1, 0, 0));
            expect_change("opens", from, end);
            range("closes", mibtime(2000, 1, 1, 0, 0), last_inside);
            expect_change("closes", from, end);
            // The window opened (k - 1) rounds and six days before; a weekly
            // period begins there and began a week earlier before the window.
            const unsigned weekday = at.tm_wday == 0 ? 7u : static_cast<unsigned>(at.tm_wday);
            const time_t opened = end - 6 * 86400;
            struct tm o {};
            gmtime_r(&opened, &o);
            range("weekly", mibtime(static_cast<unsigned>(o.tm_year + 1900), static_cast<unsigned>(o.tm_mon + 1),
                                    static_cast<unsigned>(o.tm_mday), static_cast<unsigned>(o.tm_hour),
                                    static_cast<unsigned>(o.tm_min)),
                  mibtime(2100, 1, 1, 0, 0));
            period("weekly", period_req(TRL_PERIOD_DAYS, 1u << (weekday - 1), 7, tod(edge.octet[4], edge.octet[5]),
                                        tod(23, 59)));
            if (opened > from) expect_change("weekly", from, end);
            ASSERT_EQ(trl_del_time_range("opens"), TRL_OK);
            ASSERT_EQ(trl_del_time_range("closes"), TRL_OK);
            ASSERT_EQ(trl_del_time_range("weekly"), TRL_OK);
        }
    }
}

// The skip ahead of a far window is taken only when it lands past the round's
// end: a window that opens kSkipMargin after the end is walked to round by
// round, one a minute later is skipped to. Either way the change where the
// window opens, and a period that begins at the end of the round after it,
// are found.
TEST_F(NextChangeTest, BothPathsOfTheSkipAheadOfAWindow) {
    const time_t from = utc(2026, 2, 1, 0, 0);
    for (const int64_t past : {int64_t{0}, int64_t{60}, int64_t{86400}, int64_t{40 * 86400}}) {
        const time_t opens = from + kRoundLength + kSkipMargin + past;
        SCOPED_TRACE("window opens " + std::to_string(past) + " s past where a skip begins to pay");
        struct tm o {};
        gmtime_r(&opens, &o);
        const trl_mibtime start = mibtime(static_cast<unsigned>(o.tm_year + 1900), static_cast<unsigned>(o.tm_mon + 1),
                                          static_cast<unsigned>(o.tm_mday), static_cast<unsigned>(o.tm_hour),
                                          static_cast<unsigned>(o.tm_min));
        range("far", start, mibtime(2100, 1, 1, 0, 0));
        expect_change("far", from, opens);
        // The round from the skip target (or from the round end before the
        // window) ends six days after the window opens: a period there.
        const time_t sixth = opens + 6 * 86400;
        struct tm s {};
        gmtime_r(&sixth, &s);
        const unsigned weekday = s.tm_wday == 0 ? 7u : static_cast<unsigned>(s.tm_wday);
        range("later", start, mibtime(2100, 1, 1, 0, 0));
        period("later", period_req(TRL_PERIOD_DAYS, 1u << (weekday - 1), 7,
                                   tod(static_cast<unsigned>(s.tm_hour), static_cast<unsigned>(s.tm_min)), tod(23, 59)));
        expect_change("later", from, sixth);
        // Inside the window throughout, with a period that holds all week:
        // the skip to kSkipMargin before the window's end.
        range("ends", mibtime(2000, 1, 1, 0, 0), start);
        period("ends", period_req(TRL_PERIOD_DAYS, 0x7f, 7, tod(0, 0), tod(23, 59)));
        expect_change("ends", from, opens + 60);
        ASSERT_EQ(trl_del_time_range("far"), TRL_OK);
        ASSERT_EQ(trl_del_time_range("later"), TRL_OK);
        ASSERT_EQ(trl_del_time_range("ends"), TRL_OK);
    }
}

// ---- Property test against the minute-by-minute walk ----------------------

struct Span {
    time_t begin;  // a minute start
    int minutes;
    time_t shift;  // the offset change it is centred on, or 0
};

constexpr int kWalkMinutes = 28 * 1440;

long offset_at(time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    return tm.tm_gmtoff;
}

// Four weeks centred on each offset change of 2026, or four weeks of March.
std::vector<Span> walk_spans() {
    std::vector<Span> spans;
    const time_t year = utc(2026, 1, 1, 0, 0), next_year = utc(2027, 1, 1, 0, 0);
    for (time_t day = year; day < next_year; day += 86400) {
        if (offset_at(day) == offset_at(day + 86400)) continue;
        time_t lo = day, hi = day + 86400;
        while (hi - lo > 1) {
            const time_t mid = lo + (hi - lo) / 2;
            (offset_at(mid) == offset_at(day) ? lo : hi) = mid;
        }
        const time_t begin = (hi - 14 * 86400) / 60 * 60;
        spans.push_back({begin, kWalkMinutes, hi});
    }
    if (spans.empty()) spans.push_back({utc(2026, 3, 1, 0, 0), kWalkMinutes, 0});
    return spans;
}

// Local calendar fields of a random minute of the span.
trl_mibtime local_value(time_t t, unsigned second) {
    struct tm tm {};
    localtime_r(&t, &tm);
    return mibtime(static_cast<unsigned>(tm.tm_year + 1900), static_cast<unsigned>(tm.tm_mon + 1),
              static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min),
              second);
}

class RandomRanges {
public:
    explicit RandomRanges(uint32_t seed) : rng_(seed) {}

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return pick(0, 99) < percent; }

    // Times near the offset changes (01:00 to 03:59 local) come up often.
    trl_mibtime time_of_day() {
        const unsigned hour = chance(40) ? static_cast<unsigned>(pick(1, 3)) : static_cast<unsigned>(pick(0, 23));
        const unsigned minute = chance(30) ? static_cast<unsigned>(pick(0, 3) * 15) : static_cast<unsigned>(pick(0, 59));
        return tod(hour, minute, chance(10) ? static_cast<unsigned>(pick(1, 59)) : 0);
    }

    // Mostly short periods, so that a hundred of them still leave gaps.
    trl_mibtime end_after(const trl_mibtime &start) {
        if (chance(30)) return time_of_day();
        const unsigned from = start.octet[4] * 60u + start.octet[5];
        const unsigned to = std::min(from + static_cast<unsigned>(pick(0, 150)), 1439u);
        return tod(to / 60, to % 60, chance(10) ? 59 : 0);
    }

    trl_period make_period() {
        const uint32_t type = chance(50) ? TRL_PERIOD_DAYS : chance(95) ? TRL_PERIOD_SPAN : 9;
        uint32_t days = static_cast<uint32_t>(pick(0, 127));
        if (type != TRL_PERIOD_DAYS && chance(60)) days = 1u << pick(0, 6);  // one start day
        if (chance(3)) days |= 0x80;
        const uint32_t end_day = chance(5) ? static_cast<uint32_t>(pick(0, 1) * 9) : static_cast<uint32_t>(pick(1, 7));
        trl_mibtime start = time_of_day();
        trl_mibtime end = end_after(start);
        if (chance(2)) start.octet[3] = 1;  // a date part: never reached
        if (chance(2)) end.octet[2] = 1;    // a date part: never passed
        if (chance(2)) end = tod(23, 59, 59);
        return period_req(type, days, end_day, start, end);
    }

    void make_range(const char *name, const Span &span) {
        const time_t a = span.begin + 60 * static_cast<time_t>(pick(0, span.minutes));
        const time_t b = span.begin + 60 * static_cast<time_t>(pick(0, span.minutes));
        trl_mibtime start = mibtime(1970, 1, 1, 0, 0), end = mibtime(2100, 12, 31, 23, 59);
        const int window = pick(0, 9);
        const unsigned sec = chance(20) ? static_cast<unsigned>(pick(1, 59)) : 0;
        if (window == 0 || window == 2) start = local_value(a < b ? a : b, sec);
        if (window == 1 || window == 2) end = local_value(a < b ? b : a, sec);
        ASSERT_EQ(trl_create_time_range(name, &start, &end), TRL_OK);
        // Some ranges keep to a few periods in Sunday nights, where the offsets change.
        const bool sunday_nights = chance(40);
        const int shape = pick(0, 9);
        const int count = sunday_nights ? pick(1, 3)
                          : shape == 0  ? 0
                          : shape < 6   ? pick(1, 5)
                          : shape < 9   ? pick(6, 40)
                                        : TRL_PERIOD_MAX;
        for (int i = 0; i < count; ++i) {
            trl_period p = make_period();
            if (sunday_nights) {
                p.weekdays = p.type == TRL_PERIOD_DAYS ? 0x40u : chance(50) ? 0x20u : 0x40u;
                p.end_day = chance(50) ? 7 : 1;
                p.start.octet[4] = static_cast<uint8_t>(pick(1, 2));
                p.end.octet[4] = static_cast<uint8_t>(pick(2, 3));
            }
            int32_t code = -1;
            trl_create_period(name, &p, &code);
            ASSERT_EQ(code, 0);
        }
    }

private:
    std::mt19937 rng_;
};

// Ranges that change exactly where the search itself cuts its work: at the
// end of each round from the first moment asked, at the end of the round
// after a skip ahead of a window (the skip taken, and just not taken), and at
// the end of the round after an offset change. Each is walked from a whole
// local day, a whole minute and the middle of a minute.
struct BoundaryCase {
    time_t from;
    time_t mark;  // the minute that begins at the boundary, or holds it
    std::string why;
};

time_t local_midnight_after(time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    tm.tm_mday += 1;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

std::vector<BoundaryCase> boundary_cases(const Span &span) {
    std::vector<BoundaryCase> out;
    const time_t froms[] = {local_midnight_after(span.begin), span.begin + 7 * 60, span.begin + 7 * 60 + 31};
    for (const time_t from : froms) {
        const std::string at = " from " + std::to_string(from);
        for (int k = 1; k <= 3; ++k)
            out.push_back({from, (from + k * kRoundLength) / 60 * 60, "end of round " + std::to_string(k) + at});
        // A window opening at `opens` is skipped to when kSkipMargin before it
        // lies past the first round's end; the round from there (or from the
        // round end walked to) ends six days after the window opens.
        for (const time_t past : {time_t{0}, time_t{60}}) {
            const time_t opens = (from + kRoundLength) / 60 * 60 + kSkipMargin + past;
            out.push_back({from, opens + kRoundLength - kSkipMargin,
                           std::string(past == 0 ? "no skip" : "skip") + ", end of the round after it" + at});
        }
    }
    if (span.shift != 0) {
        const time_t from = (span.shift - 86400) / 60 * 60;
        out.push_back({from, span.shift + kRoundLength, "end of the round after the offset change"});
    }
    return out;
}

// Local weekday (1 Monday .. 7 Sunday) and time of day of a moment.
void local_day_and_time(time_t t, unsigned &weekday, trl_mibtime &time_of_day) {
    struct tm tm {};
    localtime_r(&t, &tm);
    weekday = tm.tm_wday == 0 ? 7u : static_cast<unsigned>(tm.tm_wday);
    time_of_day = tod(static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min));
}

// The range of one shape whose answer changes at `mark`: the window opens
// there, or closes there, or opened six days before and a weekly period
// begins there (its week-earlier start lies before the window).
void make_boundary_range(const char *name, time_t mark, int shape) {
    const trl_mibtime far_start = mibtime(1970, 1, 1, 0, 0), far_end = mibtime(2100, 12, 31, 23, 59);
    trl_mibtime start = far_start, end = far_end;
    if (shape == 0) start = local_value(mark, 0);
    if (shape == 1) end = local_value(mark - 60, 0);
    if (shape == 2) start = local_value(mark - 6 * 86400, 0);
    ASSERT_EQ(trl_create_time_range(name, &start, &end), TRL_OK);
    if (shape == 2) {
        unsigned weekday = 0;
        trl_mibtime begins{};
        local_day_and_time(mark, weekday, begins);
        trl_period p = period_req(TRL_PERIOD_DAYS, 1u << (weekday - 1), 7, begins, tod(23, 59));
        ASSERT_NE(trl_create_period(name, &p, nullptr), nullptr);
    }
}

class NextChangeWalk : public NextChangeTest, public ::testing::WithParamInterface<const char *> {};

// The moments at which `count` local minutes from `begin` (one of them) begin:
// where localtime_r's seconds read 0. Where the clock counts a leap second,
// its minute lasts 61 seconds (the second reads 60).
std::vector<time_t> local_minute_starts(time_t begin, int count) {
    std::vector<time_t> starts{begin};
    for (time_t t = begin; static_cast<int>(starts.size()) <= count;) {
        t += 60;
        for (struct tm tm {}; localtime_r(&t, &tm) != nullptr && tm.tm_sec != 0;)
            t += tm.tm_sec >= 30 ? (tm.tm_sec == 60 ? 1 : 60 - tm.tm_sec) : -tm.tm_sec;
        starts.push_back(t);
    }
    return starts;
}

// Each change found must be the first minute start, after the moment asked
// from, whose walked answer differs, with that answer, and the second before
// it must still answer as the moment asked from; with none in the walk, the
// answer must be 1 or a change past the walk.
void check_against_walk(const char *name, const std::vector<time_t> &starts, RandomRanges &rnd, time_t first_from) {
    const int minutes = static_cast<int>(starts.size()) - 1;
    std::vector<int> walked(starts.size());
    for (std::size_t k = 0; k < starts.size(); ++k) walked[k] = answer(name, starts[k]);
    const time_t last = starts.back();

    time_t from = first_from;
    for (int calls = 0; from <= last; ++calls) {
        ASSERT_LE(calls, minutes + 1);
        const int k0 = static_cast<int>(std::upper_bound(starts.begin(), starts.end(), from) - starts.begin()) - 1;
        ASSERT_GE(k0, 0) << "from " << from << " before the walk";
        const int before = walked[static_cast<std::size_t>(k0)];
        ASSERT_EQ(answer(name, from), before);
        int k = k0 + 1;
        while (k <= minutes && walked[static_cast<std::size_t>(k)] == before) ++k;

        time_t when = 0;
        int after = -1;
        const int rc = trl_next_time_range_change(name, from, &when, &after);
        if (k <= minutes) {
            const time_t expected = starts[static_cast<std::size_t>(k)];
            ASSERT_EQ(rc, 0) << "from " << from << ", the walk changes at " << expected;
            ASSERT_EQ(when, expected) << "from " << from << " (off by " << (when - expected) << " s)";
            ASSERT_EQ(after, walked[static_cast<std::size_t>(k)]) << "at " << when;
            ASSERT_EQ(answer(name, when - 1), before) << "at " << when - 1;
        } else if (rc == 0) {
            ASSERT_GT(when, last) << "from " << from << ": a change the walk does not see";
            ASSERT_NE(after, before);
            ASSERT_EQ(answer(name, when), after) << "at " << when;
            ASSERT_EQ(answer(name, when - 1), before) << "at " << when - 1;
            return;
        } else {
            ASSERT_EQ(rc, 1) << "from " << from;
            return;
        }
        // On from the change itself, or from a second inside its minute.
        from = when + (calls % 2 == 0 ? 0 : rnd.pick(1, 59));
    }
}

// The minute starts of a span whose minutes begin every 60 seconds.
std::vector<time_t> every_minute(const Span &span) {
    std::vector<time_t> starts(static_cast<std::size_t>(span.minutes) + 1);
    for (std::size_t k = 0; k < starts.size(); ++k) starts[k] = span.begin + 60 * static_cast<time_t>(k);
    return starts;
}

// The walk of a span whose minutes begin every 60 seconds from its start.
void check_against_walk(const char *name, const Span &span, RandomRanges &rnd, time_t first_from) {
    check_against_walk(name, every_minute(span), rnd, first_from);
}

// Random ranges, then the cases where the search cuts its rounds, each
// walked against the membership test over the span's minute starts.
void walk_span(const std::string &tz, uint32_t seed, RandomRanges &rnd, const Span &span,
               const std::vector<time_t> &starts, int ranges) {
    for (int i = 0; i < ranges; ++i) {
        rnd.make_range("walk", span);
        SCOPED_TRACE("TZ " + tz + ", seed " + std::to_string(seed) + ", span from " + std::to_string(span.begin) +
                     ", range " + std::to_string(i) + ": " + describe("walk"));
        check_against_walk("walk", starts, rnd, span.begin + rnd.pick(0, 59));
        ASSERT_EQ(trl_del_time_range("walk"), TRL_OK);
        if (::testing::Test::HasFatalFailure()) return;
    }
    for (const BoundaryCase &c : boundary_cases(span)) {
        for (int shape = 0; shape < 3; ++shape) {
            make_boundary_range("walk", c.mark, shape);
            SCOPED_TRACE("TZ " + tz + ", " + c.why + ", mark " + std::to_string(c.mark) + ", shape " +
                         std::to_string(shape) + ": " + describe("walk"));
            if (::testing::Test::HasFatalFailure()) return;
            check_against_walk("walk", starts, rnd, c.from);
            ASSERT_EQ(trl_del_time_range("walk"), TRL_OK);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

TEST_P(NextChangeWalk, AgreesWithTheMembershipTestMinuteByMinute) {
    const std::string tz = GetParam();
    if (!zone_available(tz)) GTEST_SKIP() << "zoneinfo file " << tz << " missing (package tzdata)";
    zone(tz.c_str());
    const std::vector<Span> spans = walk_spans();
    if (tz != "UTC0") {
        ASSERT_EQ(spans.size(), 2u) << "two offset changes in 2026";
    }
    uint32_t seed = 20260329u;
    for (char c : tz) seed = seed * 31u + static_cast<unsigned char>(c);
    RandomRanges rnd(seed);
    constexpr int kRangesPerSpan = 32;
    for (const Span &span : spans) {
        walk_span(tz, seed, rnd, span, every_minute(span), kRangesPerSpan);
        if (HasFatalFailure()) return;
    }
}

// A test name from a zone's name: "/" is not allowed in one.
std::string zone_test_name(const ::testing::TestParamInfo<const char *> &info) {
    std::string n = info.param;
    for (char &c : n) {
        if (c == '/') c = '_';
    }
    return n;
}

INSTANTIATE_TEST_SUITE_P(Zones, NextChangeWalk,
                         ::testing::Values("Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "UTC0"),
                         zone_test_name);

// Days periods are searched from their run of minutes on the days of their
// mask. Walked minute by minute over sixteen days (the change to summer time
// among them where the zone has one): runs that end at midnight, whole days
// that run on into the next day of the mask (past Sunday too), a run that
// comes back only a week later, one-minute runs, runs that never begin, and
// bounds with seconds, tenths, a date part or fields out of range.
TEST_F(NextChangeTest, DaysPeriodRunsAgreeWithTheMinuteWalk) {
    struct Shape {
        const char *why;
        uint32_t weekdays;
        trl_mibtime start, end;
    };
    const trl_mibtime date_part_end = mibtime(0, 1, 0, 9, 0);
    const Shape shapes[] = {
        {"every day 08:00..17:00", 0x7f, tod(8, 0), tod(17, 0)},
        {"Monday to midnight, Tuesday off", 0x01, tod(20, 0), tod(23, 59)},
        {"Monday and Tuesday to midnight, from 20:00", 0x03, tod(20, 0), tod(23, 59, 59)},
        {"whole days Monday..Wednesday", 0x07, tod(0, 0), tod(23, 59)},
        {"whole days Saturday..Monday", 0x61, tod(0, 0), tod(23, 59, 59)},
        {"whole days but Thursday", 0x77, tod(0, 0), tod(23, 59)},
        {"Wednesday only: a week to the next run", 0x04, tod(10, 0), tod(11, 0)},
        {"one minute on Friday", 0x10, tod(12, 0), tod(12, 0)},
        {"a start second: the next minute", 0x10, tod(12, 0, 30), tod(12, 1)},
        {"an end second: its minute holds", 0x10, tod(12, 0), tod(12, 1, 30)},
        {"an end at :59 with tenths", 0x08, tod(6, 30), mibtime(0, 0, 0, 6, 59, 0, 5)},
        {"minute 60: the next hour", 0x08, tod(13, 60), tod(14, 59, 59)},
        {"minute 75: the next hour too", 0x08, tod(13, 75), tod(14, 30)},
        {"up to the minute before midnight", 0x01, tod(23, 0), tod(23, 58)},
        {"an end with tenths past 23:59:59", 0x02, tod(22, 0), mibtime(0, 0, 0, 23, 59, 59, 9)},
        {"an end with a date part: to midnight", 0x04, tod(9, 0), date_part_end},
        {"hour 24: never", 0x08, tod(24, 0), tod(23, 59)},
        {"start after end: never", 0x04, tod(17, 0), tod(8, 0)},
        {"a start with a date part: never", 0x02, mibtime(2026, 1, 1, 8, 0), tod(17, 0)},
        {"no day: never", 0x00, tod(0, 0), tod(23, 59)},
        {"a day bit past Sunday", 0x81, tod(1, 0), tod(2, 30)},
        {"every minute", 0x7f, tod(0, 0), tod(23, 59)},
        {"the small hours of Sunday", 0x40, tod(1, 30), tod(3, 29)},
    };
    const char *zones[] = {"UTC0", "Europe/Berlin", nullptr};  // nullptr: TZ unset
    RandomRanges rnd(20260323u);
    for (const char *tz : zones) {
        if (tz != nullptr && !zone_available(tz)) continue;
        if (tz != nullptr) {
            zone(tz);
        } else {
            unsetenv("TZ");
            tzset();
        }
        // From Monday 23 March 2026, local midnight.
        const Span span{local_moment(2026, 3, 23, 0, 0), 16 * 1440, 0};
        for (const Shape &shape : shapes) {
            for (const bool windowed : {false, true}) {
                SCOPED_TRACE(std::string("TZ ") + (tz != nullptr ? tz : "unset") + ", " + shape.why +
                             (windowed ? ", in a window" : ""));
                // The window, when there is one, opens and closes inside the walk.
                if (windowed)
                    range("run", local_value(span.begin + 2 * 86400 + 7 * 60, 0),
                          local_value(span.begin + 11 * 86400 + 13 * 3600, 0));
                else
                    wide("run");
                period("run", period_req(TRL_PERIOD_DAYS, shape.weekdays, 7, shape.start, shape.end));
                if (HasFatalFailure()) return;
                check_against_walk("run", span, rnd, span.begin);
                ASSERT_EQ(trl_del_time_range("run"), TRL_OK);
                if (HasFatalFailure()) return;
            }
        }
        // Runs that touch or overlap join, with a span from Friday evening to
        // Monday morning among them.
        const Shape joined[][2] = {
            {{"", 0x01, tod(0, 0), tod(23, 59)}, {"", 0x02, tod(0, 0), tod(5, 0)}},
            {{"", 0x7f, tod(8, 0), tod(12, 0)}, {"", 0x15, tod(12, 1), tod(23, 59)}},
            {{"", 0x20, tod(0, 0), tod(23, 59)}, {"", 0x40, tod(0, 0), tod(23, 59)}},
        };
        int n = 0;
        for (const auto &pair : joined) {
            SCOPED_TRACE(std::string("TZ ") + (tz != nullptr ? tz : "unset") + ", joined runs " + std::to_string(n++));
            wide("run");
            for (const Shape &shape : pair)
                period("run", period_req(TRL_PERIOD_DAYS, shape.weekdays, 7, shape.start, shape.end));
            period("run", period_req(TRL_PERIOD_SPAN, 0x10, 1, tod(18, 0), tod(6, 0)));
            if (HasFatalFailure()) return;
            check_against_walk("run", span, rnd, span.begin + 61);
            ASSERT_EQ(trl_del_time_range("run"), TRL_OK);
            if (HasFatalFailure()) return;
        }
    }
}

// ---- Zones whose clock counts leap seconds -----------------------------------
// There localtime_r's minutes begin the leap correction (27 s since 2017)
// after the multiples of 60 of time_t, and the minute of a leap second lasts
// 61 seconds (its last second reads 60).

// The first moment at or after `t` at which a local minute begins.
time_t local_minute_start_from(time_t t) {
    for (struct tm tm {}; localtime_r(&t, &tm) != nullptr && tm.tm_sec != 0;) ++t;
    return t;
}

// The leap second at the end of 2016 (the second that reads 60), or 0.
time_t leap_second_of_2016() {
    for (time_t t = utc(2016, 12, 31, 22, 0); t < utc(2017, 1, 1, 2, 0); ++t) {
        struct tm tm {};
        if (localtime_r(&t, &tm) != nullptr && tm.tm_sec == 60) return t;
    }
    return 0;
}

class NextChangeLeapWalk : public NextChangeWalk {};

// The walk of random ranges in local minutes: four weeks around the leap
// second of 2016 and around each offset change of 2026 (four weeks of March
// without one), with the cases where the search cuts its rounds.
TEST_P(NextChangeLeapWalk, AgreesWithTheMembershipTestInLocalMinutes) {
    const std::string tz = GetParam();
    if (!zone_available(tz)) GTEST_SKIP() << "zoneinfo file " << tz << " missing (package tzdata)";
    zone(tz.c_str());
    const time_t leap = leap_second_of_2016();
    ASSERT_NE(leap, 0) << tz << " counts no leap second at the end of 2016";
    std::vector<Span> spans = walk_spans();
    spans.push_back({leap - 14 * 86400, kWalkMinutes, 0});
    uint32_t seed = 20161231u;
    for (char c : tz) seed = seed * 31u + static_cast<unsigned char>(c);
    RandomRanges rnd(seed);
    constexpr int kRangesPerSpan = 16;
    for (Span span : spans) {
        span.begin = local_minute_start_from(span.begin);
        walk_span(tz, seed, rnd, span, local_minute_starts(span.begin, span.minutes), kRangesPerSpan);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, NextChangeLeapWalk, ::testing::Values("right/UTC", "right/Europe/Berlin"),
                         zone_test_name);

// The leap second itself, 2016-12-31 23:59:60 in right/UTC: the membership
// test sees it in minute 23:59, so whatever begins at midnight begins the
// second after it, and a minute that ends at midnight ends there too.
TEST_F(NextChangeTest, AroundALeapSecond) {
    if (!zone_available("right/UTC")) GTEST_SKIP() << "zoneinfo file right/UTC missing (package tzdata)";
    zone("right/UTC");
    const time_t leap = leap_second_of_2016();
    ASSERT_NE(leap, 0);
    const time_t midnight = leap + 1, last_minute = leap - 60;  // 00:00:00 and 23:59:00
    // The window opens at midnight.
    range("opens", mibtime(2017, 1, 1, 0, 0), mibtime(2017, 1, 1, 0, 0));
    EXPECT_EQ(answer("opens", leap), TRL_NOT_IN_RANGE);
    EXPECT_EQ(answer("opens", midnight), TRL_IN_RANGE);
    for (const time_t from : {leap - 3600, last_minute, leap - 1, leap}) expect_change("opens", from, midnight);
    expect_change("opens", midnight, midnight + 60);
    // The window closes at midnight: the leap second is still inside it.
    range("closes", mibtime(2016, 12, 31, 12, 0), mibtime(2016, 12, 31, 23, 59));
    EXPECT_EQ(answer("closes", leap), TRL_IN_RANGE);
    expect_change("closes", leap - 7200, midnight);
    expect_change("closes", leap, midnight);
    expect_no_change("closes", midnight);
    // Saturday 31 December, 23:59 only: 61 seconds long.
    wide("minute");
    period("minute", period_req(TRL_PERIOD_DAYS, 0x20, 7, tod(23, 59), tod(23, 59)));
    expect_change("minute", leap - 3600, last_minute);
    expect_change("minute", last_minute, midnight);
    expect_change("minute", leap, midnight);
    // Sunday, from midnight, from 00:00 and past the leap second.
    wide("sunday");
    period("sunday", period_req(TRL_PERIOD_DAYS, 0x40, 7, tod(0, 0), tod(8, 0)));
    expect_change("sunday", leap - 60 * 61, midnight);
    expect_change("sunday", leap, midnight);
    expect_change("sunday", midnight, midnight + 8 * 3600 + 60);
    // A span from Friday 18:00 to Saturday 23:59 ends there too.
    wide("span");
    period("span", period_req(TRL_PERIOD_SPAN, 0x10, 6, tod(18, 0), tod(23, 59)));
    expect_change("span", leap - 3600, midnight);
    // An ordinary minute a week later begins 27 s past its multiple of 60.
    range("later", mibtime(2017, 1, 8, 8, 0), mibtime(2017, 1, 8, 9, 0));
    const time_t eight = midnight + 7 * 86400 + 8 * 3600;
    ASSERT_EQ(eight % 60, 27);
    expect_change("later", midnight, eight);
    expect_change("later", eight, eight + 61 * 60);
}

}  // namespace
