// The membership test: the absolute window, days and span periods (spans
// that wrap past Sunday), the zeroing of the date part, weekdays outside the
// week, seconds that never matter, name checks and the gated lines.
#include <gmock/gmock.h>

#include <climits>
#include <limits>
#include <cstdlib>
#include <ctime>

#include "support/store_fixture.h"
#include "base/trl_lock.h"
#include "support/zone_guard.h"

namespace {

using namespace trl::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Asks whether a moment lies in a named range and checks the answer: 0 inside, 1 outside, 2
// refused. The calendar-time call drops the seconds, works out the weekday and hands over to the
// date-time call, which tests the absolute window first and then, if there are periods, looks for
// one that matches. Weekdays run from Monday 1 to Sunday 7, and day d is bit d-1 in a period's
// mask. The direct period test answers the other way round, 1 for a match and 0 for none.
enum : uint64_t { MON = 1, TUE, WED, THU, FRI, SAT, SUN };

// One question and its answer in the range sense: 0 is inside, 1 is outside.
struct Probe {
    uint64_t weekday;
    unsigned hour, minute;
    int expected;
};

// Calendar times in UTC, so that time_t values are fixed.
class MembershipTest : public StoreTest {
protected:
    void range(const char *name, trl_mibtime s, trl_mibtime e) { ASSERT_EQ(trl_create_time_range(name, &s, &e), TRL_OK); }
    // A window from 1900 to 9999 holds for the dates asked here, so the periods alone decide the
    // result.
    void wide(const char *name) { range(name, mibtime(1900, 1, 1, 0, 0), mibtime(9999, 12, 31, 23, 59)); }
    void period(const char *name, trl_period req) { ASSERT_NE(trl_create_period(name, &req, nullptr), nullptr); }

    // Asks with any date part: the period test must ignore it.
    int ask(const char *name, uint64_t weekday, unsigned h, unsigned m, unsigned s = 0) {
        // Built anew for each question, because the period test clears the date part of the value
        // it is given. The weekday is passed separately and need not fit the date 2031-07-09.
        trl_mibtime v = mibtime(2031, 7, 9, h, m, s);
        return trl_is_datetime_in_time_range(name, &v, weekday);
    }

    void probes(const char *name, std::initializer_list<Probe> list) {
        for (const Probe &p : list)
            EXPECT_EQ(ask(name, p.weekday, p.hour, p.minute), p.expected)
                << name << " weekday " << p.weekday << " " << p.hour << ":" << p.minute;
    }

    trl::test::ZoneGuard zone_{"UTC0"};   // every test starts in UTC
};

// Adds the outer braces, so the probes can be written as plain arguments.
#define PROBES(name, ...) probes(name, {__VA_ARGS__})

TEST_F(MembershipTest, WindowWithoutPeriodsIncludesBothEnds) {
    // Both ends belong to the window: 17:00 on the last day is inside, 17:01 is not.
    range("w", mibtime(2026, 1, 10, 8, 0), mibtime(2026, 1, 20, 17, 0));
    const struct {
        trl_mibtime v;
        int expected;
    } cases[] = {
        {mibtime(2026, 1, 10, 8, 0), 0},  {mibtime(2026, 1, 20, 17, 0), 0},  {mibtime(2026, 1, 15, 3, 3), 0},
        {mibtime(2026, 1, 10, 7, 59), 1}, {mibtime(2026, 1, 20, 17, 1), 1},  {mibtime(2025, 12, 31, 12, 0), 1},
        {mibtime(2027, 1, 10, 8, 0), 1},
    };
    for (const auto &c : cases) {
        // The call may write to its value, so it gets a copy that can be compared with the
        // original afterwards.
        trl_mibtime v = c.v;
        EXPECT_EQ(trl_is_datetime_in_time_range("w", &v, WED), c.expected);
        EXPECT_EQ(bytes(v), bytes(c.v)) << "no periods: the value stays whole";
    }
}

TEST_F(MembershipTest, DaysPeriod) {
    wide("d");
    // Mask 0x05 has bits 0 and 2, Monday and Wednesday. The end day 7 plays no part in a days
    // period.
    period("d", period_req(TRL_PERIOD_DAYS, 0x05, 7, tod(8, 0), tod(17, 0)));
    PROBES("d", {WED, 17, 0, 0}, {MON, 8, 0, 0}, {MON, 12, 30, 0}, {TUE, 12, 0, 1}, {MON, 17, 1, 1},
           {MON, 7, 59, 1}, {SUN, 12, 0, 1});
    // A stored second past the end is outside when asked directly.
    EXPECT_EQ(ask("d", WED, 17, 0, 1), 1);
}

TEST_F(MembershipTest, SpanWrappingPastSunday) {
    wide("s");
    // The start day, Friday 5, is greater than the end day, Monday 1, so the span runs over the
    // weekend. The times bound only the first and last day: Friday counts from 18:00, Monday until
    // 6:00, and Saturday and Sunday are inside at any hour.
    period("s", period_req(TRL_PERIOD_SPAN, 0x10, MON, tod(18, 0), tod(6, 0)));
    PROBES("s", {SAT, 0, 0, 0}, {SAT, 23, 59, 0}, {SUN, 12, 0, 0}, {FRI, 18, 0, 0}, {MON, 6, 0, 0},
           {FRI, 17, 59, 1}, {MON, 6, 1, 1}, {WED, 12, 0, 1}, {TUE, 0, 0, 1}, {THU, 23, 59, 1});
}

TEST_F(MembershipTest, SpanStartsOnTheLowestDayOfItsMask) {
    wide("s");
    // Mask 0x14 is Wednesday and Friday. Only the lowest bit sets the start, so the span runs from
    // Wednesday 9:00 to Friday 17:00 and takes in all of Thursday, which the mask does not name.
    period("s", period_req(TRL_PERIOD_SPAN, 0x14, FRI, tod(9, 0), tod(17, 0)));
    PROBES("s", {THU, 0, 0, 0}, {THU, 23, 59, 0}, {WED, 9, 0, 0}, {WED, 8, 59, 1}, {FRI, 17, 0, 0},
           {FRI, 17, 1, 1}, {TUE, 12, 0, 1}, {SAT, 12, 0, 1});
}

TEST_F(MembershipTest, SpanOnOneDay) {
    wide("s");
    // When the start and end day are the same, both times apply to that day and the span does not
    // stretch over the week.
    period("s", period_req(TRL_PERIOD_SPAN, 0x02, TUE, tod(9, 0), tod(17, 0)));
    PROBES("s", {TUE, 9, 0, 0}, {TUE, 17, 0, 0}, {TUE, 8, 59, 1}, {TUE, 17, 1, 1}, {MON, 12, 0, 1},
           {WED, 12, 0, 1});
}

TEST_F(MembershipTest, SpanWithoutStartDayStartsMonday) {
    // None of these masks has a bit among the low seven. The span then starts on Monday at the
    // start time, although the show output prints no start day for such a mask.
    for (uint32_t mask : {0x00u, 0x80u, 0xFF00u}) {
        wide("s");
        period("s", period_req(TRL_PERIOD_SPAN, mask, WED, tod(10, 0), tod(12, 0)));
        PROBES("s", {MON, 10, 0, 0}, {MON, 9, 59, 1}, {TUE, 3, 0, 0}, {WED, 12, 0, 0}, {WED, 12, 1, 1},
               {SUN, 12, 0, 1});
        // Removes the range with its period, so that the next mask starts afresh under the same
        // name.
        ASSERT_EQ(trl_del_time_range("s"), TRL_OK);
    }
}

TEST_F(MembershipTest, UnknownTypeIsASpan) {
    wide("s");
    // Any type other than the days type is handled as a span, here Friday 18:00 to Monday 6:00.
    period("s", period_req(7, 0x10, MON, tod(18, 0), tod(6, 0)));
    PROBES("s", {SAT, 12, 0, 0}, {WED, 12, 0, 1});
}

TEST_F(MembershipTest, DatePartsOfStoredTimes) {
    wide("start_dated");
    // The stored start keeps its day octet of 1, while the value asked about has its date cleared.
    // Every time of day therefore sorts before the start, and the period never matches.
    period("start_dated", period_req(TRL_PERIOD_DAYS, 0x7f, 7, mibtime(0, 0, 1, 0, 0), tod(23, 59)));
    PROBES("start_dated", {MON, 0, 0, 1}, {WED, 12, 0, 1}, {SUN, 23, 59, 1});

    wide("end_dated");
    // Here the dated end sorts after every cleared value, so the day has no upper limit: 23:59 is
    // inside although the end time reads 0:00. The start still excludes 7:59.
    period("end_dated", period_req(TRL_PERIOD_DAYS, 0x01, 7, tod(8, 0), mibtime(0, 0, 1, 0, 0)));
    PROBES("end_dated", {MON, 8, 0, 0}, {MON, 23, 59, 0}, {MON, 7, 59, 1}, {TUE, 12, 0, 1});
}

TEST_F(MembershipTest, AnyPeriodSuffices) {
    wide("two");
    period("two", period_req(TRL_PERIOD_DAYS, 0x01, 7, tod(8, 0), tod(9, 0)));   // older
    // The newer period is tested first, so a match on the older one needs the search to go on
    // after a miss. Monday 10:30 is outside: the day of one period and the hours of the other do
    // not combine.
    period("two", period_req(TRL_PERIOD_DAYS, 0x02, 7, tod(10, 0), tod(11, 0))); // head
    PROBES("two", {MON, 8, 30, 0}, {TUE, 10, 30, 0}, {MON, 10, 30, 1}, {WED, 8, 30, 1});
}

TEST_F(MembershipTest, PeriodTestZeroesTheDatePartOfTheValue) {
    range("p", mibtime(2026, 1, 1, 0, 0), mibtime(2026, 12, 31, 23, 59));
    period("p", period_req(TRL_PERIOD_DAYS, 0x01, 7, tod(8, 0), tod(9, 0)));

    // Inside the window but outside the period's hours, so the period test runs, fails and still
    // clears year, month and day. Hour, minute, second and tenths stay. A caller that needs the
    // date must keep its own copy.
    trl_mibtime inside_window = mibtime(2026, 6, 1, 12, 34, 5, 6);
    EXPECT_EQ(trl_is_datetime_in_time_range("p", &inside_window, MON), 1);
    EXPECT_EQ(bytes(inside_window), (std::array<uint8_t, 8>{0, 0, 0, 0, 12, 34, 5, 6}));

    // The window already rules this value out, so no period is tried and the date survives.
    trl_mibtime outside_window = mibtime(2027, 6, 1, 8, 30);
    EXPECT_EQ(trl_is_datetime_in_time_range("p", &outside_window, MON), 1);
    EXPECT_EQ(bytes(outside_window), bytes(mibtime(2027, 6, 1, 8, 30)));

    trl_mibtime direct = mibtime(2026, 6, 1, 8, 30);
    // The date is cleared even when the weekday already fails to match. The 0 means no match here,
    // unlike the 0 of the range calls.
    EXPECT_EQ(trl_is_time_in_period(g_time_range[0]->periods, &direct, TUE), 0);
    EXPECT_EQ(bytes(direct), bytes(tod(8, 30)));
}

TEST_F(MembershipTest, WeekdaysOutsideTheWeekMatchNoPeriod) {
    trl_period days = period_req(TRL_PERIOD_DAYS, 0xFFFFFFFFu, 7, tod(0, 0), tod(23, 59));
    trl_period span = period_req(TRL_PERIOD_SPAN, 0x01, SUN, tod(0, 0), tod(23, 59));
    // The day test shifts by weekday minus 1. Weekday 0 would shift by -1 and 33 by 32, which is
    // undefined for a 32-bit mask and on some processors wraps round to Monday's bit. With all
    // mask bits set, weekday 8 would also match unless the range is checked first.
    for (uint64_t w : {uint64_t{0}, uint64_t{8}, uint64_t{32}, uint64_t{33}, uint64_t{64}, uint64_t{65}, UINT64_MAX}) {
        trl_mibtime v = tod(12, 0);
        EXPECT_EQ(trl_is_time_in_period(&days, &v, w), 0) << w;
        EXPECT_EQ(trl_is_time_in_period(&span, &v, w), 0) << w;
    }
    for (uint64_t w = MON; w <= SUN; ++w) {
        trl_mibtime v = tod(12, 0);
        EXPECT_EQ(trl_is_time_in_period(&days, &v, w), 1) << w;
        EXPECT_EQ(trl_is_time_in_period(&span, &v, w), 1) << w;
    }
}

TEST_F(MembershipTest, SecondsNeverMatterThroughTheCalendarTime) {
    range("w", mibtime(2026, 12, 22, 8, 0), mibtime(2026, 12, 22, 17, 0));
    wide("p");
    period("p", period_req(TRL_PERIOD_DAYS, 0x02, 7, tod(8, 0), tod(17, 0)));  // Tuesday
    for (const char *name : {"w", "p"}) {
        // 17:00:59 counts as 17:00 and is inside, for the window as for the period, because the
        // calendar-time call builds the value without seconds. The direct date-time call does not
        // drop them.
        const time_t last_second = utc(2026, 12, 22, 17, 0, 59);
        const time_t next_minute = utc(2026, 12, 22, 17, 1, 0);
        const time_t first_second = utc(2026, 12, 22, 8, 0, 0);
        const time_t before = utc(2026, 12, 22, 7, 59, 59);
        EXPECT_EQ(trl_is_time_in_time_range(name, &last_second), 0) << name;
        EXPECT_EQ(trl_is_time_in_time_range(name, &next_minute), 1) << name;
        EXPECT_EQ(trl_is_time_in_time_range(name, &first_second), 0) << name;
        EXPECT_EQ(trl_is_time_in_time_range(name, &before), 1) << name;
    }
}

TEST_F(MembershipTest, CalendarSundayIsDaySeven) {
    wide("sun");
    // Mask 0x40 is bit 6, day 7. The C library and the weekday function number Sunday 0, so this
    // fails if that 0 is not turned into 7 before the period test.
    period("sun", period_req(TRL_PERIOD_DAYS, 0x40, 7, tod(0, 0), tod(23, 59)));
    const time_t sunday = utc(2026, 12, 27, 12, 0, 0);
    const time_t saturday = utc(2026, 12, 26, 12, 0, 0);
    const time_t monday = utc(2026, 12, 28, 12, 0, 0);
    EXPECT_EQ(trl_is_time_in_time_range("sun", &sunday), 0);
    EXPECT_EQ(trl_is_time_in_time_range("sun", &saturday), 1);
    EXPECT_EQ(trl_is_time_in_time_range("sun", &monday), 1);
}

TEST_F(MembershipTest, NameChecksOfTheCalendarTest) {
    const std::string name32(32, 'n'), name33(33, 'n');
    const time_t now = utc(2026, 12, 22, 12, 0, 0);
    wide(name32.c_str());
    detail_on();
    EXPECT_EQ(trl_is_time_in_time_range(name33.c_str(), &now), 2);
    // An unknown name also returns 2, so the result alone proves nothing. A single line, without
    // any search lines, shows that the length check came first.
    ASSERT_EQ(lines().size(), 1u) << "a 33-character name is refused before any search";
    EXPECT_EQ(lines()[0], "[TRL]:Invalid arg, " + fmt_ptr("%p", name33.c_str()) + "(" + name33 + "), " +
                              fmt_ptr("%p", &now) + ", return 2.\n");
    clear_lines();

    EXPECT_EQ(trl_is_time_in_time_range(name32.c_str(), &now), 0);
    EXPECT_EQ(trl_is_time_in_time_range(nullptr, &now), 2);
    // The text of %p for a null pointer differs between C libraries, so the expected line is built
    // with the same format. The missing name itself prints as nothing between the brackets.
    EXPECT_EQ(lines().back(),
              "[TRL]:Invalid arg, " + fmt_ptr("%p", nullptr) + "(), " + fmt_ptr("%p", &now) + ", return 2.\n");
    EXPECT_EQ(trl_is_time_in_time_range("", &now), 2);
    EXPECT_EQ(trl_is_time_in_time_range(name32.c_str(), nullptr), 2);
    EXPECT_EQ(trl_is_time_in_time_range("absent", &now), 2);
}

TEST_F(MembershipTest, TimesWithoutCalendarFieldsAreRefused) {
    wide("r");
    // The year of this value does not fit in the int of struct tm, so the conversion to calendar
    // fields fails and the question is refused.
    const time_t huge = std::numeric_limits<time_t>::max();
    EXPECT_EQ(trl_is_time_in_time_range("r", &huge), 2);
    // A year near INT_MAX: converting it must not overflow on the way.
    detail_on();
    // 31556952 is the mean Gregorian year in seconds. Counted from 1970, the product lands about
    // 30 years below INT_MAX, where the year still fits but has little room left for further
    // additions.
    const time_t far = static_cast<time_t>(INT_MAX - 2000) * 31556952;
    const int rc = trl_is_time_in_time_range("r", &far);
    // Both outside and refused are acceptable; only an answer of inside would be wrong.
    EXPECT_TRUE(rc == 1 || rc == 2) << rc;
}

TEST_F(MembershipTest, DateTimeTestRefusals) {
    detail_on();
    trl_mibtime v = mibtime(2026, 1, 1, 0, 0);
    EXPECT_EQ(trl_is_datetime_in_time_range(nullptr, &v, MON), 2);
    EXPECT_THAT(lines(), ElementsAre(fmt_ptr("[TRL]:Invalid arg, %p, return 2.\n", nullptr)));
    clear_lines();
    EXPECT_EQ(trl_is_datetime_in_time_range("gone", &v, MON), 2);
    // A null name is refused before the opening line is logged, an unknown one only after the
    // search. No slot lines appear between, as the table is empty.
    EXPECT_THAT(lines(), ElementsAre("[TRL]:trl_is_datetime_in_time_range:864 Time range gone.\n",
                                     "[TRL]:Time range gone not found, return 2.\n"));
}

TEST_F(MembershipTest, DetailLinesOfASearch) {
    wide("a");
    wide("gap");
    range("b", mibtime(2030, 1, 1, 0, 0), mibtime(2030, 12, 31, 0, 0));
    wide("c");
    // Leaves a hole in slot 1. Later entries do not move up, so b is still found in slot 2, the
    // hole prints no line, and the search ends at b without reaching c.
    ASSERT_EQ(trl_del_time_range("gap"), TRL_OK);
    detail_on();
    trl_mibtime v = mibtime(2026, 1, 1, 0, 0);
    EXPECT_EQ(trl_is_datetime_in_time_range("b", &v, MON), 1);
    EXPECT_THAT(lines(), ElementsAre("[TRL]:trl_is_datetime_in_time_range:864 Time range b.\n",
                                     "[TRL]:Time range: b, g_time_range[0]: a\n",
                                     "[TRL]:Time range: b, g_time_range[2]: b\n", "[TRL]:match timerange is b\n",
                                     "[TRL]:Not in absolute time, return 1.\n"));
}

TEST_F(MembershipTest, DetailLinesOfTheCalendarTest) {
    wide("r");
    detail_on();
    const time_t t = utc(2026, 12, 22, 17, 0, 59);
    EXPECT_EQ(trl_is_time_in_time_range("r", &t), 0);
    // The time line shows the seconds that the test itself ignores, and its fields are not padded:
    // 17:0:59.
    EXPECT_THAT(lines(), ElementsAre("[TRL]:trl_is_time_in_time_range time is 2026-12-22 17:0:59\n",
                                     "[TRL]:trl_is_datetime_in_time_range:864 Time range r.\n",
                                     "[TRL]:Time range: r, g_time_range[0]: r\n", "[TRL]:match timerange is r\n",
                                     "[TRL]:Is time in time range, return 0.\n"));
}

TEST_F(MembershipTest, NoLinesWhileTheSwitchIsOff) {
    wide("r");
    const time_t t = utc(2026, 12, 22, 17, 0, 59);
    trl_mibtime v = mibtime(2026, 1, 1, 0, 0);
    EXPECT_EQ(trl_is_time_in_time_range("r", &t), 0);
    // Refusals are silent too, so the return value is the only sign of them.
    EXPECT_EQ(trl_is_time_in_time_range("x", &t), 2);
    EXPECT_EQ(trl_is_time_in_time_range(nullptr, &t), 2);
    EXPECT_EQ(trl_is_datetime_in_time_range(nullptr, &v, MON), 2);
    EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(MembershipTest, CallableWhileTheCallerHoldsTheLock) {
    wide("r");
    const time_t t = utc(2026, 12, 22, 12, 0, 0);
    // Held until the end of the test, so the call below takes the lock a second time on the same
    // thread; a lock that is not recursive would hang here.
    trl::detail::LibraryLock held;
    EXPECT_EQ(trl_is_time_in_time_range("r", &t), 0);
}

TEST_F(MembershipTest, SwitchTurnedOffDuringTheScanStopsTheSlotLinesThere) {
    for (const char *name : {"a", "b", "c", "d"}) wide(name);
    clear_lines();
    // Turns detail_debug off as soon as the slot line of b arrives, as the
    // server's lib-debug message could between two slots of one question.
    log_.on_line([](const std::string &line) {
        // Runs inside the logging call, in the middle of the scan. The switch has to be read again
        // for each line: a copy taken at the start would still print slots 2 and 3 and the match.
        if (line == "[TRL]:Time range: d, g_time_range[1]: b\n") trl::detail::set_detail_debug(0);
    });
    detail_on();
    trl_mibtime v = mibtime(2026, 1, 1, 0, 0);
    // Only the lines stop; the scan goes on to slot 3 and the answer is still 0.
    EXPECT_EQ(trl_is_datetime_in_time_range("d", &v, MON), 0);
    log_.on_line(nullptr);
    EXPECT_THAT(lines(), ElementsAre("[TRL]:trl_is_datetime_in_time_range:864 Time range d.\n",
                                     "[TRL]:Time range: d, g_time_range[0]: a\n",
                                     "[TRL]:Time range: d, g_time_range[1]: b\n"));
}

}  // namespace
