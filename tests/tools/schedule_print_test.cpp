// Printing schedules in the file syntax: exact texts for each line form, and
// reading the printed text back gives the same schedule for every kind of
// file the parser accepts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "schedule.h"
#include "schedule_print.h"
#include "schedule_support.h"

using trl::tools::Schedule;
using trl::tools::ScheduleError;
using trl::tools::SchedulePeriod;

namespace {

using trl::test::parse_ok;

// parse(print(parse(text))) == parse(text), and printing is stable.
void expect_round_trip(const std::string &text) {
    // A text that fails to parse is recorded as a failure by parse_ok, but the function carries on
    // with whatever the parser left in the schedule, so that first message is the one to read when
    // several appear.
    const Schedule first = parse_ok(text);
    const std::string printed = trl::tools::schedule_text(first);
    Schedule again;
    ScheduleError e;
    // ASSERT leaves only this helper, so a caller looping over texts still goes on to its next
    // one. It also keeps the comparisons below from running on a half-read schedule.
    ASSERT_TRUE(trl::tools::parse_schedule_text(printed, "printed", again, e)) << e.text() << "\n" << printed;
    // The comparison leaves out line numbers, which is why comments, blank lines and joined or
    // reordered spacing in the input do not count as a change.
    EXPECT_EQ(trl::tools::schedule_difference(first, again), "") << text << "\nprinted as\n" << printed;
    // The printed text must be its own printed form: a second pass that still joined two lines or
    // respelled a day would show here even though the schedules are equal.
    EXPECT_EQ(trl::tools::schedule_text(again), printed);
}

// EXPECT is used because ASSERT cannot return from a function with a result. A file that cannot be
// opened therefore fails the test but still yields "", and the caller carries on with that.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A window past midnight is held as two periods, the first up to 23:59 and the second from 00:00
// on the following day. The printer may join neighbours only when the joined line reads back as
// the same pair. Monday 22:00 to 23:59 followed by Tuesday 00:00 to 06:00 becomes "Monday 22:00 to
// 06:00", but with a first half from 05:00 the joined line would be "Monday 05:00 to 06:00", a
// one-hour window, so those stay two lines.
TEST(SchedulePrint, WritesEachLineFormCanonically) {
    struct Case {
        const char *text;
        const char *printed;
    } cases[] = {
        {"# comment\n"
         "time-range office-hours\n"
         "  absolute start 08:00 1 January 2026 end 18:00 31 December 2026\n"
         "  periodic weekdays 08:00 to 17:30\n"
         "  periodic Saturday 09:00 to 12:00\n"
         "time-range weekend-maintenance\n"
         "  periodic Friday 22:00 to Monday 06:00\n"
         "time-range night-shift\n"
         "  periodic daily 22:00 to 06:00\n",
         "time-range office-hours\n"
         "  absolute start 08:00 1 January 2026 end 18:00 31 December 2026\n"
         "  periodic weekdays 08:00 to 17:30\n"
         "  periodic Saturday 09:00 to 12:00\n"
         "time-range weekend-maintenance\n"
         "  periodic Friday 22:00 to Monday 06:00\n"
         "time-range night-shift\n"
         "  periodic daily 22:00 to 06:00\n"},
        // Day words: the usual names for the usual sets, else day by day.
        {"time-range r\nperiodic fri thu wed tue mon 1:05 to 2:00\n", "time-range r\n  periodic weekdays 01:05 to 02:00\n"},
        {"time-range r\nperiodic sun weekdays 1:05 to 2:00\n", "time-range r\n  periodic weekdays Sunday 01:05 to 02:00\n"},
        {"time-range r\nperiodic weekend MON 1:05 to 2:00\n", "time-range r\n  periodic Monday weekend 01:05 to 02:00\n"},
        {"time-range r\nperiodic fri mon wed 1:05 to 2:00\n", "time-range r\n  periodic Monday Wednesday Friday 01:05 to 02:00\n"},
        {"time-range r\nperiodic weekdays weekend 0:00 to 23:59\n", "time-range r\n  periodic daily 00:00 to 23:59\n"},
        // A one-day span is a one-day window.
        {"time-range r\nperiodic tue 08:00 to tuesday 17:00\n", "time-range r\n  periodic Tuesday 08:00 to 17:00\n"},
        {"time-range r\nperiodic SUN 23:00 to sat 1:00\n", "time-range r\n  periodic Sunday 23:00 to Saturday 01:00\n"},
        // Past midnight: the two halves are written as the line they came
        // from, also when the file wrote them apart.
        {"time-range r\nperiodic Friday Sunday 22:00 to 06:15\n", "time-range r\n  periodic Friday Sunday 22:00 to 06:15\n"},
        {"time-range r\nperiodic mon 22:00 to 23:59\nperiodic tue 00:00 to 06:00\n",
         "time-range r\n  periodic Monday 22:00 to 06:00\n"},
        {"time-range r\nperiodic mon 22:00 to 23:59\nperiodic mon 22:00 to 06:00\n",
         "time-range r\n  periodic Monday 22:00 to 06:00\n"},
        // Halves apart, or of unrelated days, stay two lines.
        {"time-range r\nperiodic tue 00:00 to 06:00\nperiodic mon 22:00 to 23:59\n",
         "time-range r\n  periodic Tuesday 00:00 to 06:00\n  periodic Monday 22:00 to 23:59\n"},
        {"time-range r\nperiodic mon 22:00 to 23:59\nperiodic wed 00:00 to 06:00\n",
         "time-range r\n  periodic Monday 22:00 to 23:59\n  periodic Wednesday 00:00 to 06:00\n"},
        {"time-range r\nperiodic mon 05:00 to 23:59\nperiodic tue 00:00 to 06:00\n",
         "time-range r\n  periodic Monday 05:00 to 23:59\n  periodic Tuesday 00:00 to 06:00\n"},
        {"time-range r\nperiodic mon 06:00 to 23:59\nperiodic tue 00:00 to 06:00\n",
         "time-range r\n  periodic Monday 06:00 to 23:59\n  periodic Tuesday 00:00 to 06:00\n"},
        // Absolute windows: open sides are left out, a wholly open window
        // has no line.
        {"time-range a\n absolute start 00:00 29 Feb 2028\n", "time-range a\n  absolute start 00:00 29 February 2028\n"},
        {"time-range b\n absolute end 23:59 31 dec 9999\n", "time-range b\n  absolute end 23:59 31 December 9999\n"},
        {"time-range c\n absolute\n", "time-range c\n"},
        {"time-range d\n absolute start 7:05 3 sep 0001 end 7:05 3 SEPTEMBER 0001\n",
         "time-range d\n  absolute start 07:05 3 September 0001 end 07:05 3 September 0001\n"},
        {"", ""},
    };
    for (const Case &c : cases) {
        // The exact text is compared as well as the round trip, since a printer with a different
        // but readable spelling would pass the round trip alone.
        EXPECT_EQ(trl::tools::schedule_text(parse_ok(c.text)), c.printed) << c.text;
        expect_round_trip(c.text);
    }
}

// Index 1 is the second range, so the expected text also shows that range_text writes nothing of
// the range before it and uses the same two-digit hours as the whole schedule.
TEST(SchedulePrint, OneRangeAlone) {
    const Schedule s = parse_ok("time-range a\nperiodic mon 1:00 to 2:00\ntime-range b\nperiodic daily 3:00 to 4:00\n");
    EXPECT_EQ(trl::tools::range_text(s.ranges[1]), "time-range b\n  periodic daily 03:00 to 04:00\n");
}

// Every file the parser tests accept, the README's example and the example
// schedules.
TEST(SchedulePrint, ReadingThePrintedTextGivesTheSameSchedule) {
    // These texts have no expected print, only the round trip. They lean on the edges: repeated
    // periods, CRLF endings, tabs, mixed case, and windows past midnight from the shortest (23:59
    // to 00:00) to one a minute short of a full day. Sunday's 0:01 to 0:00 has its second half on
    // Monday, so the next day must wrap round the week.
    const char *accepted[] = {
        "# comment\ntime-range office-hours\n"
        "  absolute start 08:00 1 January 2026 end 18:00 31 December 2026\n"
        "  periodic weekdays 08:00 to 17:30\n  periodic Saturday 09:00 to 12:00   # half day\n"
        "time-range weekend-maintenance\n  periodic Friday 22:00 to Monday 06:00\n",
        "time-range night\nperiodic Friday Sunday 22:00 to 06:15\n",
        "time-range r\nperiodic tue 08:00 to tuesday 17:00\n",
        "time-range r\nperiodic mon 08:00 to 09:00\nperiodic Monday 08:00 to 09:00\nperiodic mon 08:00 to 09:01\n",
        "time-range a\n absolute start 00:00 29 Feb 2028\ntime-range b\n absolute end 23:59 31 dec 9999\n"
        "time-range c\n absolute\n",
        "time-range r\nperiodic daily 23:59 to 00:00\nperiodic sun 0:01 to 0:00\nperiodic sat 12:00 to sun 11:59\n",
        "TIME-RANGE x\n\tABSOLUTE END 00:00 1 jan 2000 # gone\r\n\tPeriodic WEEKEND 1:00 TO 2:00\r\n",
        "time-range nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn\n",
    };
    for (const char *text : accepted) expect_round_trip(text);
    for (const char *days : {"mon", "MONDAY", "Tue", "wednesday", "THU", "Fri", "saturday", "Sun", "daily",
                             "Weekdays", "WEEKEND", "mon wed fri", "weekend monday", "tue tue"}) {
        expect_round_trip(std::string("time-range r\nperiodic ") + days + " 1:05 to 2:00\n");
        // Ending before it starts, this window is split in two by the parser, so each day set is
        // also tried shifted by one day: "mon wed fri" has its second half on Tuesday, Thursday
        // and Saturday, while "daily" shifts onto itself.
        expect_round_trip(std::string("time-range r\nperiodic ") + days + " 21:05 to 2:00\n");
    }

    std::string ranges;
    for (int i = 0; i < 500; ++i) ranges += "time-range r" + std::to_string(i) + "\n";
    expect_round_trip(ranges);
    std::string periods = "time-range r\n";
    for (int i = 0; i < 100; ++i) {
        // The start is i minutes after midnight with the minutes padded to two digits: i = 61
        // gives "1:01", and the last, i = 99, gives "1:39". All end at 23:00 the same day, so no
        // line is split.
        periods += "periodic mon " + std::to_string(i / 60) + ":" + (i % 60 < 10 ? "0" : "") +
                   std::to_string(i % 60) + " to 23:00\n";
    }
    expect_round_trip(periods);
    // Fifty windows past midnight: one hundred periods, fifty lines.
    std::string nights = "time-range r\n";
    // 10 + i runs from 10 to 59, so the minutes need no padding and the last line is 23:59 to
    // 01:59.
    for (int i = 0; i < 50; ++i) nights += "periodic daily 23:" + std::to_string(10 + i) + " to 01:" + std::to_string(10 + i) + "\n";
    expect_round_trip(nights);
    EXPECT_EQ(parse_ok(nights).ranges[0].periods.size(), 100u);

    const std::string readme = read_file(TRL_SOURCE_DIR "/README.md");
    // The example is found by its first line, indent included, so rewording that line in the
    // README makes this test fail until the text here follows.
    const std::size_t from = readme.find("    # comment (from '#' to the end of the line)\n");
    // This has to stop the test, because substr throws when its start is npos.
    ASSERT_NE(from, std::string::npos);
    // The + 1 keeps the newline that ends the last example line: with the start at 100 and the
    // blank line found at 400, 301 characters are taken.
    const std::string example = readme.substr(from, readme.find("\n\n", from) - from + 1);
    // An example cut short at a line end could still parse and round-trip, so the number of ranges
    // is checked too.
    EXPECT_EQ(parse_ok(example).ranges.size(), 3u);
    expect_round_trip(example);
    for (const char *file : {"demo.sched", "demo-reloaded.sched"}) {
        expect_round_trip(read_file(std::string(TRL_SOURCE_DIR "/examples/schedules/") + file));
    }
}

// A record no file can give is written so that reading it back fails.
TEST(SchedulePrint, ValuesNoFileCanGiveAreNotWrittenAsAnotherSchedule) {
    // The octets changed below are year (0 and 1, high byte first), month, day, hour, minute,
    // second and tenths: 0x27, 0x10 is year 10000 and 0x07, 0xEA is 2026. In weekdays, bit 0 is
    // Monday and bit 6 Sunday, while end_day counts from 1, so 0x04 with end day 3 is Wednesday to
    // Wednesday.
    const Schedule base = parse_ok("time-range r\nabsolute start 08:00 1 May 2026\nperiodic mon 08:00 to 09:00\n");
    struct Case {
        const char *what;
        void (*spoil)(trl::tools::ScheduleRange &);
    } cases[] = {
        {"no days", [](auto &r) { r.periods[0].weekdays = 0; }},
        {"a day past Sunday", [](auto &r) { r.periods[0].weekdays = 0x81; }},
        {"a time with a date part", [](auto &r) { r.periods[0].start.octet[3] = 1; }},
        {"a time with seconds", [](auto &r) { r.periods[0].end.octet[6] = 30; }},
        {"hour 24", [](auto &r) { r.periods[0].end.octet[4] = 24; }},
        {"a lone window ending before it starts", [](auto &r) { r.periods[0].end.octet[4] = 7; }},
        {"a window with an end day", [](auto &r) { r.periods[0].end_day = 3; }},
        {"a span on two start days", [](auto &r) { r.periods[0] = {TRL_PERIOD_SPAN, 0x03, 5, {}, {}, 0}; }},
        {"a span ending on its start day", [](auto &r) { r.periods[0] = {TRL_PERIOD_SPAN, 0x04, 3, {}, {}, 0}; }},
        {"a span ending on day 8", [](auto &r) { r.periods[0] = {TRL_PERIOD_SPAN, 0x04, 8, {}, {}, 0}; }},
        {"an unknown type", [](auto &r) { r.periods[0].type = 3; }},
        {"year 0", [](auto &r) { r.start.octet[0] = r.start.octet[1] = 0; }},
        {"year 10000", [](auto &r) { r.start.octet[0] = 0x27, r.start.octet[1] = 0x10; }},
        {"31 April", [](auto &r) { r.start.octet[2] = 4, r.start.octet[3] = 31; }},
        {"month 13", [](auto &r) { r.start.octet[2] = 13; }},
        {"a start with tenths", [](auto &r) { r.start.octet[7] = 5; }},
        {"an end of 29 February 2026", [](auto &r) { r.end = trl_mibtime{{0x07, 0xEA, 2, 29, 0, 0, 0, 0}}; }},
    };
    for (const Case &c : cases) {
        // Each case spoils a fresh copy, so exactly one thing is wrong and an earlier fault cannot
        // be what makes the parse fail.
        Schedule s = base;
        c.spoil(s.ranges[0]);
        const std::string printed = trl::tools::schedule_text(s);
        Schedule again;
        ScheduleError e;
        // Success would mean the bad record was printed as some valid schedule. A lone 08:00 to
        // 07:00, for one, must not come out as a plain line, which would read back as a window
        // past midnight with two periods.
        EXPECT_FALSE(trl::tools::parse_schedule_text(printed, "p", again, e)) << c.what << ":\n" << printed;
    }
}

TEST(SchedulePrint, DifferenceNamesWhatDiffers) {
    // Range a holds a one-day window and a span, and b is empty, so there is something of each
    // kind to change. Range a has no absolute end, so the case that zeroes the end's first octet
    // relies on an open end being stored with another value there.
    const Schedule base = parse_ok(
        "time-range a\nabsolute start 08:00 1 May 2026\nperiodic mon 08:00 to 09:00\n"
        "periodic sat 08:00 to mon 09:00\ntime-range b\n");
    EXPECT_EQ(trl::tools::schedule_difference(base, base), "");
    Schedule moved = base;
    for (auto &r : moved.ranges) {
        r.line += 7;
        for (auto &p : r.periods) p.line += 7;
    }
    EXPECT_EQ(trl::tools::schedule_difference(base, moved), "") << "line numbers are not content";

    // The expected text is only a part of the message. Counts and names give the first argument's
    // side before the second's, and items are compared by position, so swapping the two periods is
    // reported as a type change in period 1, not as a reordering.
    struct Case {
        const char *expected;
        void (*change)(Schedule &);
    } cases[] = {
        {"name a / c", [](Schedule &s) { s.ranges[0].name = "c"; }},
        {"range 1 (a): start", [](Schedule &s) { s.ranges[0].start.octet[5] = 1; }},
        {"range 1 (a): end", [](Schedule &s) { s.ranges[0].end.octet[0] = 0; }},
        {"period 1: type", [](Schedule &s) { s.ranges[0].periods[0].type = TRL_PERIOD_SPAN; }},
        {"period 1: days", [](Schedule &s) { s.ranges[0].periods[0].weekdays = 2; }},
        {"period 2: end day", [](Schedule &s) { s.ranges[0].periods[1].end_day = 2; }},
        {"period 2: start", [](Schedule &s) { s.ranges[0].periods[1].start.octet[4] = 7; }},
        {"period 1: end", [](Schedule &s) { s.ranges[0].periods[0].end.octet[5] = 1; }},
        {"period 1: type", [](Schedule &s) { std::swap(s.ranges[0].periods[0], s.ranges[0].periods[1]); }},
        {"2 / 1 periods", [](Schedule &s) { s.ranges[0].periods.pop_back(); }},
        {"2 / 1 ranges", [](Schedule &s) { s.ranges.pop_back(); }},
        {"name a / b", [](Schedule &s) { std::swap(s.ranges[0], s.ranges[1]); }},
    };
    for (const Case &c : cases) {
        Schedule changed = base;
        c.change(changed);
        const std::string d = trl::tools::schedule_difference(base, changed);
        EXPECT_NE(d.find(c.expected), std::string::npos) << c.expected << " -> '" << d << "'";
    }
}

}  // namespace
