// What a schedule line means, checked through the library: each periodic
// line is loaded into the library's store and its membership test is asked
// about every minute of a week, against the line's plain meaning computed
// here minute by minute. Catches translations that contain nothing, too
// much, or lose the minute at either end.
#include <gtest/gtest.h>

#include <string>

#include "schedule.h"
#include "schedule_store.h"
#include "support/zone_guard.h"

namespace {

// The plain meaning of one line, as minute-of-week predicates (day 0 Monday).
struct Line {
    // The schedule line as a user would write it, without the time-range header, which the test
    // adds.
    const char *text;
    // True when the minute of that day lies inside. A plain function pointer, so the lambdas in
    // the table can capture nothing.
    bool (*inside)(int day, int minute);
};

// Minutes since midnight, so at(17, 30) is 1050; the same scale as the minute argument of the
// predicates.
constexpr int at(int h, int m) { return h * 60 + m; }

// The position in this table gives the range its name, r0, r1 and so on. Both bounds are
// inclusive, which is why the predicates use >= and <=, and why 12:00 to 12:00 still holds one
// minute.
const Line kLines[] = {
    {"periodic weekdays 08:00 to 17:30", [](int d, int m) { return d < 5 && m >= at(8, 0) && m <= at(17, 30); }},
    {"periodic daily 22:00 to 06:00",
     [](int, int m) { return m >= at(22, 0) || m <= at(6, 0); }},
    {"periodic Friday Sunday 23:30 to 00:15",
     [](int d, int m) {
         // Windows past midnight belong to the day they start on: Friday's tail falls on Saturday
         // (5), and Sunday's wraps round to Monday (0), the first day of the tested week.
         return ((d == 4 || d == 6) && m >= at(23, 30)) || ((d == 5 || d == 0) && m <= at(0, 15));
     }},
    {"periodic Friday 22:00 to Monday 06:00",
     [](int d, int m) { return (d == 4 && m >= at(22, 0)) || d == 5 || d == 6 || (d == 0 && m <= at(6, 0)); }},
    {"periodic Tuesday 08:00 to Thursday 09:00",
     [](int d, int m) { return (d == 1 && m >= at(8, 0)) || d == 2 || (d == 3 && m <= at(9, 0)); }},
    {"periodic Sunday 12:00 to Sunday 13:00", [](int d, int m) { return d == 6 && m >= at(12, 0) && m <= at(13, 0); }},
    {"periodic Sunday 20:00 to Monday 01:00",
     [](int d, int m) { return (d == 6 && m >= at(20, 0)) || (d == 0 && m <= at(1, 0)); }},
    {"periodic weekend 00:00 to 23:59", [](int d, int) { return d >= 5; }},
    {"periodic mon 12:00 to 12:00", [](int d, int m) { return d == 0 && m == at(12, 0); }},
};

// Puts the whole table into one schedule text, loads it once, then compares the library's answer
// with the predicate for 7 * 1440 = 10080 minutes a line.
TEST(ScheduleMembership, EveryLineMeansWhatItSaysInTheLibrary) {
    std::string text;
    for (std::size_t i = 0; i < sizeof kLines / sizeof kLines[0]; ++i) {
        text += "time-range r" + std::to_string(i) + "\n  " + kLines[i].text + "\n";
    }
    trl::tools::Schedule schedule;
    trl::tools::ScheduleError error;
    ASSERT_TRUE(trl::tools::parse_schedule_text(text, "m.sched", schedule, error)) << error.text();
    std::string why;
    // Has to succeed before the loop below: answer_at is given only a range name and no schedule,
    // so it depends on what was loaded here.
    ASSERT_TRUE(trl::tools::load_into_store(schedule, why)) << why;

    // 4 to 10 January 2027 is a Monday-to-Sunday week.
    for (std::size_t i = 0; i < sizeof kLines / sizeof kLines[0]; ++i) {
        const std::string name = "r" + std::to_string(i);
        // Counted afresh for each line, so that one badly translated line reports three minutes at
        // most and does not hide faults in the next.
        int mismatches = 0;
        for (int d = 0; d < 7 && mismatches < 3; ++d) {
            for (int m = 0; m < 24 * 60; ++m) {
                const bool want = kLines[i].inside(d, m);
                // Day 0 becomes 4 January and day 6 becomes 10 January; minute 1050 is asked as
                // 17:30.
                const int got = trl::tools::answer_at(name, 2027, 1, 4 + d, m / 60, m % 60);
                // Compared with the exact answer code, not as true or false, so an error answer is
                // a mismatch whichever side was wanted.
                if (got != (want ? TRL_IN_RANGE : TRL_NOT_IN_RANGE)) {
                    ADD_FAILURE() << kLines[i].text << ": day " << d << " " << m / 60 << ":" << m % 60 << " got "
                                  << got;
                    // Leaves only the minute loop; the condition of the day loop then ends the
                    // line.
                    if (++mismatches == 3) break;
                }
            }
        }
    }
}

TEST(ScheduleMembership, AbsoluteWindowBoundsAreInclusiveAndOpenSidesUnbounded) {
    trl::tools::Schedule schedule;
    trl::tools::ScheduleError error;
    ASSERT_TRUE(trl::tools::parse_schedule_text(
        "time-range w\n absolute start 08:00 1 January 2026 end 18:00 31 December 2026\n"
        "time-range from\n absolute start 08:00 1 January 2026\n"
        "time-range until\n absolute end 18:00 31 December 2026\n"
        "time-range always\n",
        "a.sched", schedule, error))
        << error.text();
    std::string why;
    ASSERT_TRUE(trl::tools::load_into_store(schedule, why)) << why;
    // The cases sit on a bound and one minute past it. For open sides, year 0 on 1 January 00:00
    // and year 65535 on 31 December 23:59 are the very values the parser stores for a missing
    // start and end. A name that was never defined must give an error, not "outside".
    struct Case {
        const char *name;
        int y, mo, d, h, mi;
        int want;
    } cases[] = {
        {"w", 2026, 1, 1, 8, 0, TRL_IN_RANGE},       {"w", 2026, 1, 1, 7, 59, TRL_NOT_IN_RANGE},
        {"w", 2026, 12, 31, 18, 0, TRL_IN_RANGE},    {"w", 2026, 12, 31, 18, 1, TRL_NOT_IN_RANGE},
        {"from", 2025, 12, 31, 23, 59, TRL_NOT_IN_RANGE}, {"from", 9999, 12, 31, 23, 59, TRL_IN_RANGE},
        {"until", 1, 1, 1, 0, 0, TRL_IN_RANGE},      {"until", 2027, 1, 1, 0, 0, TRL_NOT_IN_RANGE},
        {"always", 1, 1, 1, 0, 0, TRL_IN_RANGE},     {"always", 9999, 12, 31, 23, 59, TRL_IN_RANGE},
        {"always", 0, 1, 1, 0, 0, TRL_IN_RANGE},     {"always", 65535, 12, 31, 23, 59, TRL_IN_RANGE},
        {"nothing", 2026, 6, 1, 12, 0, TRL_RANGE_ERROR},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(trl::tools::answer_at(c.name, c.y, c.mo, c.d, c.h, c.mi), c.want)
            << c.name << " " << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi;
    }
}

TEST(ScheduleMembership, WeekGridFillsWholeHalfHoursAndMarksPartOnes) {
    trl::tools::Schedule schedule;
    trl::tools::ScheduleError error;
    ASSERT_TRUE(trl::tools::parse_schedule_text("time-range g\n periodic tue 08:00 to 09:10\n", "g", schedule, error));
    std::string why;
    ASSERT_TRUE(trl::tools::load_into_store(schedule, why)) << why;
    // Any day of the week gives the same Monday-to-Sunday grid.
    const std::string grid = trl::tools::week_grid("g", 2027, 1, 7);
    EXPECT_NE(grid.find("week of Monday 2027-01-04"), std::string::npos) << grid;
    // A row has 48 cells of half an hour. 08:00 is cell 16; two cells are filled up to 09:00, the
    // one from 09:00 is covered only to 09:10 and so gets '+', and 29 remain. The newline pins the
    // length of the row.
    const std::string tue = std::string("Tue 2027-01-05 ") + std::string(16, '.') + "##+" + std::string(29, '.') + "\n";
    EXPECT_NE(grid.find(tue), std::string::npos) << grid;
    const std::string mon = std::string("Mon 2027-01-04 ") + std::string(48, '.') + "\n";
    EXPECT_NE(grid.find(mon), std::string::npos) << grid;
    EXPECT_NE(grid.find("Sun 2027-01-10 "), std::string::npos) << grid;
}

// The days the clocks change in Europe/Berlin (tzdata is installed where the
// tests run): the skipped hour is drawn as such, never as inside; the
// repeated hour keeps its answer in the marks of a twice-shown half hour.
TEST(ScheduleMembership, WeekGridMarksTheHoursTheClocksSkipOrShowTwice) {
    // Needed before any grid is drawn, and kept for the whole test, because the expected marks
    // follow from this zone's clock changes.
    const trl::test::ZoneGuard zone("Europe/Berlin");
    trl::tools::Schedule schedule;
    trl::tools::ScheduleError error;
    // Three relations to the hour from 02:00 to 03:00 on Sunday: wholly covered, partly covered in
    // both its halves, and not touched. The end 03:59 is inclusive, so the half hour from 03:30
    // still counts as whole.
    ASSERT_TRUE(trl::tools::parse_schedule_text("time-range early\n periodic daily 01:00 to 03:59\n"
                                                "time-range part\n periodic sun 02:15 to 02:40\n"
                                                "time-range none\n periodic mon 12:00 to 13:00\n",
                                                "g", schedule, error));
    std::string why;
    ASSERT_TRUE(trl::tools::load_into_store(schedule, why)) << why;
    // The last field holds Sunday's first eight cells, 00:00 to 04:00, so cells 4 and 5 are the
    // changed hour. In March it shows '~' whatever the range says; in October the mark depends on
    // the range. The dates asked fall on different weekdays of the week that ends with the change.
    struct Case {
        const char *name;
        int month, day;   // of 2026
        const char *head_marks;
        const char *sunday;
    } cases[] = {
        {"early", 3, 25, "; '~' the clocks skip it", "..##~~##"},
        {"part", 3, 29, "; '~' the clocks skip it", "....~~.."},
        {"none", 3, 29, "; '~' the clocks skip it", "....~~.."},
        {"early", 10, 25, "; '=' inside, '*' partly, ':' outside, the clocks show it twice", "..##==##"},
        {"part", 10, 22, "; '=' inside, '*' partly, ':' outside, the clocks show it twice", "....**.."},
        {"none", 10, 19, "; '=' inside, '*' partly, ':' outside, the clocks show it twice", "....::.."},
    };
    for (const Case &c : cases) {
        const std::string grid = trl::tools::week_grid(c.name, 2026, c.month, c.day);
        // The closing bracket and newline ensure that the legend explains only the marks of this
        // change.
        EXPECT_NE(grid.find(std::string("('#' inside, '+' partly, '.' outside") + c.head_marks + ")\n"),
                  std::string::npos)
            << grid;
        // In 2026 the clocks change on 29 March and 25 October.
        const int sunday = c.month == 3 ? 29 : 25;
        // The month is padded to two digits, the day already has two. Eight given cells and 40
        // dots make the full 48, as none of the ranges reaches past 04:00 on a Sunday.
        const std::string row = "Sun 2026-" + std::string(c.month < 10 ? "0" : "") + std::to_string(c.month) + "-" +
                                std::to_string(sunday) + " " + c.sunday + std::string(40, '.') + "\n";
        EXPECT_NE(grid.find(row), std::string::npos) << row << grid;
        // Saturday, the day before, is a plain day.
        const std::string saturday = "Sat 2026-" + std::string(c.month < 10 ? "0" : "") + std::to_string(c.month) +
                                     "-" + std::to_string(sunday - 1) + " ";
        // Hides the function at() within this loop.
        const std::size_t at = grid.find(saturday);
        // Must stop the test here: npos plus the label's length would wrap round to a small
        // offset, and the cells would be cut from the wrong place.
        ASSERT_NE(at, std::string::npos) << grid;
        const std::string cells = grid.substr(at + saturday.size(), 48);
        // Finding no character other than these three proves that the marks for a clock change
        // stay out of Saturday's row.
        EXPECT_EQ(cells.find_first_not_of("#+."), std::string::npos) << grid;
    }
    // A week without a change is drawn as before, byte for byte.
    EXPECT_EQ(trl::tools::week_grid("early", 2026, 7, 1),
              "time range early, week of Monday 2026-06-29  ('#' inside, '+' partly, '.' outside)\n"
              "               00  02  04  06  08  10  12  14  16  18  20  22\n"
              "Mon 2026-06-29 ..######........................................\n"
              "Tue 2026-06-30 ..######........................................\n"
              "Wed 2026-07-01 ..######........................................\n"
              "Thu 2026-07-02 ..######........................................\n"
              "Fri 2026-07-03 ..######........................................\n"
              "Sat 2026-07-04 ..######........................................\n"
              "Sun 2026-07-05 ..######........................................\n");
}

}  // namespace
