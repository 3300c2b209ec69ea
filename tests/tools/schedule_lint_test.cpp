// The schedule's warnings: a table of small files and the warnings (line
// and text) each must give, in one zone with a skipped hour; the edges the
// lint draws (window ends, the week cutoff, the skipped hour's ends); and
// "never holds" checked against the library's own membership test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "schedule.h"
#include "schedule_lint.h"
#include "schedule_store.h"
#include "tool_mibtime_fields.h"

using trl::tools::Schedule;
using trl::tools::ScheduleError;

namespace {

// Runs each test with the process in Berlin time and puts the outer TZ back afterwards. A test
// writes a small schedule as text, and warnings() parses it, lints it at a chosen moment and
// returns plain strings to compare; the last test calls the parser and the lint itself, so that it
// can also load the range and ask the library. The zone is state of the whole process, shared by
// at(), the lint and the library, so a test that changes it must do so before it computes a
// moment.
class ScheduleLint : public ::testing::Test {
protected:
    void SetUp() override {
        const char *tz = std::getenv("TZ");
        // Copied into a string because the text getenv points to may change or go away with the
        // setenv below.
        saved_ = tz ? tz : "";
        had_ = tz != nullptr;
        setenv("TZ", "Europe/Berlin", 1);
        // The C library keeps the zone it last read, and localtime_r need not look at TZ again, so
        // each change of the variable is followed by tzset.
        tzset();
    }
    void TearDown() override {
        if (had_) {
            setenv("TZ", saved_.c_str(), 1);
        } else {
            // A TZ that was not set has to be removed again: setting it to empty text would leave
            // a different environment from the one found.
            unsetenv("TZ");
        }
        tzset();
    }

    // A wall clock time in whatever zone TZ names at the call. The same arguments are another
    // instant after a change of zone: 10:00 on 4 January 2027 is 09:00 UTC in Berlin but 15:00 UTC
    // in New York.
    static time_t at(int y, int m, int d, int h, int min) {
        std::tm tm = trl::tools::wall_fields(y, m, d, h, min);
        return std::mktime(&tm);
    }

    // "LINE: message" of each warning for `text`, judged at `now`.
    static std::vector<std::string> warnings(const std::string &text, time_t now) {
        Schedule s;
        ScheduleError e;
        // EXPECT and not ASSERT, since a fatal assertion can only return from a void function.
        // After a parse error the failure is recorded and the lint still runs on what the schedule
        // holds.
        EXPECT_TRUE(trl::tools::parse_schedule_text(text, "f", s, e)) << e.text();
        std::vector<std::string> out;
        for (const ScheduleError &w : trl::tools::lint_schedule(s, "f", now)) {
            EXPECT_EQ(w.file, "f");
            EXPECT_EQ(w.message.rfind("warning: ", 0), 0u) << w.message;
            // Cuts off the 9 characters of "warning: " checked just above, so that the tables hold
            // only line and message.
            out.push_back(std::to_string(w.line) + ": " + w.message.substr(9));
        }
        return out;
    }

    std::string saved_;
    // Tells a TZ that was unset from one set to empty text; saved_ is empty in both cases.
    bool had_ = false;
};

TEST_F(ScheduleLint, EachKindOfWarningWithItsLine) {
    // A Monday. The window of 'old' ended a few days before it, the window of 'short' opens the
    // day after, and the skipped hour of 28 March falls within the year that follows.
    const time_t now = at(2027, 1, 4, 10, 0);
    struct Case {
        const char *what;
        std::string text;
        // In the form and order warnings() returns them; an empty list means the file must give
        // none.
        std::vector<std::string> expected;
    } cases[] = {
        {"a good file says nothing",
         "time-range office\n  absolute end 18:00 31 December 2027\n  periodic weekdays 08:00 to 17:30\n"
         "  periodic Saturday 09:00 to 12:00\ntime-range night\n  periodic daily 22:00 to 06:00\n",
         {}},
        {"no periods, open window", "time-range always\n",
         {"1: 'always' has no periodic line: it is inside at all times; add 'periodic DAYS HH:MM to HH:MM' lines "
          "to limit it"}},
        {"no periods, bounded window",
         "time-range freeze\n  absolute start 00:00 20 December 2027 end 23:59 6 January 2028\n",
         {"1: 'freeze' has no periodic line: it is inside at all times of its absolute window; add 'periodic "
          "DAYS HH:MM to HH:MM' lines to limit it"}},
        {"no periods, a window open at its start",
         "time-range until\n  absolute end 23:59 6 January 2028\n",
         {"1: 'until' has no periodic line: it is inside at all times of its absolute window; add 'periodic "
          "DAYS HH:MM to HH:MM' lines to limit it"}},
        {"window over",
         "time-range old\n  absolute end 18:00 31 December 2026\n  periodic daily 08:00 to 09:00\n",
         {"1: the absolute window of 'old' ended at 18:00 31 December 2026: the range is never inside again"}},
        {"a period outside a short window (Tuesday 5 to Wednesday 6 January 2027)",
         "time-range short\n  absolute start 08:00 5 January 2027 end 18:00 6 January 2027\n"
         "  periodic Friday 08:00 to 17:00\n  periodic Tuesday 08:00 to 17:00\n  periodic Wednesday 09:00 to 10:00\n",
         {"3: this period never falls inside the absolute window of 'short' (08:00 5 January 2027 to 18:00 6 "
          "January 2027): it can never hold"}},
        {"contained in another line",
         "time-range r\n  periodic weekdays 08:00 to 17:30\n  periodic Monday 09:00 to 10:00\n"
         "  periodic Sunday 09:00 to 10:00\n",
         {"3: every moment of this period is also in the one on line 2: it adds nothing to 'r'"}},
        {"a window past midnight counts as one line; the later of two equal lines is said",
         "time-range r\n  periodic daily 22:00 to 06:00\n  periodic Monday 23:00 to Tuesday 01:00\n"
         "  periodic Sunday 22:00 to 23:59\n  periodic Sunday 22:00 to Monday 06:00\n",
         {"3: every moment of this period is also in the one on line 2: it adds nothing to 'r'",
          "4: every moment of this period is also in the one on line 2: it adds nothing to 'r'",
          "5: every moment of this period is also in the one on line 2: it adds nothing to 'r'"}},
        {"a span past Sunday holds the start of the week",
         "time-range r\n  periodic Saturday 20:00 to Monday 08:00\n  periodic Monday 07:00 to 09:00\n", {}},
        {"only in the skipped hour of 28 March 2027",
         "time-range r\n  periodic Sunday 02:00 to 02:59\n  periodic Sunday 01:59 to 02:30\n"
         "  periodic Sunday 02:30 to 03:00\n  periodic weekend 02:15 to 02:45\n",
         {"2: on 2027-03-28 the clocks skip 02:00 to 03:00 (CET to CEST) and this period lies only in that time: "
          "it does not hold that day",
          "5: on 2027-03-28 the clocks skip 02:00 to 03:00 (CET to CEST) and this period lies only in that time: "
          "it does not hold that day"}},
        {"the skipped hour outside the window is no matter",
         "time-range r\n  absolute end 23:59 27 March 2027\n  periodic Sunday 02:00 to 02:59\n", {}},
        {"names that differ only in case",
         "time-range office\n  periodic daily 08:00 to 09:00\ntime-range lunch\n  periodic daily 12:00 to 13:00\n"
         "time-range Office\n  periodic daily 08:00 to 09:00\ntime-range OFFICE\n  periodic daily 08:00 to 09:00\n",
         {"5: 'Office' differs from 'office' (line 1) only in case: names are case-sensitive, so these are two "
          "ranges",
          "7: 'OFFICE' differs from 'office' (line 1) only in case: names are case-sensitive, so these are two "
          "ranges"}},
    };
    for (const Case &c : cases) EXPECT_EQ(warnings(c.text, now), c.expected) << c.what;
}

// The window's end is inclusive to the minute: over only once its minute
// has passed.
TEST_F(ScheduleLint, AWindowIsOverAfterItsLastMinute) {
    // The period covers 18:00, so the window's end is the only thing here that can give a warning.
    const std::string text = "time-range r\n  absolute end 18:00 4 January 2027\n  periodic daily 08:00 to 20:00\n";
    EXPECT_TRUE(warnings(text, at(2027, 1, 4, 18, 0)).empty());
    EXPECT_EQ(warnings(text, at(2027, 1, 4, 18, 1)).size(), 1u);
    // The same day and clock time a year earlier: the end is compared with its full date.
    EXPECT_TRUE(warnings(text, at(2026, 1, 4, 18, 1)).empty());
}

// The skipped hour is searched for in the year after `now` only, and found
// to its minute in another zone too.
TEST_F(ScheduleLint, TheSkippedHourOfTheYearAfterNow) {
    const std::string text = "time-range r\n  periodic Sunday 02:00 to 02:59\n";
    // at(0) throws on an empty list, so a missing warning fails the test instead of reading past
    // the end.
    EXPECT_NE(warnings(text, at(2026, 1, 4, 10, 0)).at(0).find("on 2026-03-29 "), std::string::npos);
    // 04:00 is one hour after that day's skip, so the next one, 364 days later, must be named.
    EXPECT_NE(warnings(text, at(2026, 3, 29, 4, 0)).at(0).find("on 2027-03-28 "), std::string::npos);
    // The switch comes before at() is called, so that `now` and the lint use the same zone.
    // TearDown undoes it.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_TRUE(warnings(text, at(2026, 1, 4, 10, 0)).empty()) << "no skipped hour in UTC";
    setenv("TZ", "America/New_York", 1);
    tzset();
    EXPECT_EQ(warnings(text, at(2026, 1, 4, 10, 0)),
              std::vector<std::string>{"2: on 2026-03-08 the clocks skip 02:00 to 03:00 (EST to EDT) and this period "
                                       "lies only in that time: it does not hold that day"});
}

// "Never holds" agrees with the library's answers at every minute of the
// window, for windows of one day to ten (the lint takes a window of more
// than a week as holding every minute of it), with the window's ends on, and
// one minute off, a period's ends.
TEST_F(ScheduleLint, NeverHoldsAgreesWithTheLibrary) {
    const char *periods[] = {"Friday 08:00 to 17:00", "Tuesday 08:00 to 17:00", "Saturday 22:00 to Monday 01:00",
                             "weekend 00:00 to 00:00", "Wednesday 17:00 to 17:00", "Thursday 23:59 to Friday 00:00",
                             "Monday 08:00 to 09:00"};
    // 2027-01-05 is a Tuesday.
    struct Window {
        // Days of January 2027 and minutes since midnight, both ends included: {5, 479, 5, 1439}
        // is written as 07:59 to 23:59 on Tuesday 5 January.
        int start_day, start_minute, end_day, end_minute;
    };
    std::vector<Window> windows;
    // With 0 days the window is the single minute 00:00 on Tuesday; with 10 it ends at 00:00 on
    // the 15th.
    for (int days = 0; days <= 10; ++days) windows.push_back({5, 0, 5 + days, 0});
    // The edges of the 08:00 to 17:00 periods: 07:59, 08:00, 17:00 and 17:01.
    for (int m : {8 * 60 - 1, 8 * 60, 17 * 60, 17 * 60 + 1}) {
        windows.push_back({5, m, 5, 23 * 60 + 59});   // Tuesday from m
        windows.push_back({5, 0, 5, m});              // Tuesday until m
        windows.push_back({6, m, 6, 23 * 60 + 59});   // Wednesday from m
    }
    windows.push_back({4, 1, 4, 59});   // Monday just after a span's end
    windows.push_back({4, 0, 4, 60});   // ... and on it
    // The process has one store: each case is a range of its own name.
    int n = 0;
    for (const char *period : periods) {
        for (const Window &w : windows) {
            const std::string name = "r" + std::to_string(++n);
            char text[256];
            std::snprintf(text, sizeof text,
                          "time-range %s\n  absolute start %02d:%02d %d January 2027 end %02d:%02d %d January 2027\n"
                          "  periodic %s\n",
                          name.c_str(), w.start_minute / 60, w.start_minute % 60, w.start_day, w.end_minute / 60,
                          w.end_minute % 60, w.end_day, period);
            Schedule s;
            ScheduleError e;
            ASSERT_TRUE(trl::tools::parse_schedule_text(text, "f", s, e)) << e.text();
            std::string why;
            ASSERT_TRUE(trl::tools::load_into_store(s, why)) << why;
            // The library's verdict by brute force: it is asked about the window minute by minute
            // until one is inside.
            bool held = false;
            for (int d = w.start_day; d <= w.end_day && !held; ++d) {
                // Only the first and last day are cut short. A window {5, 0, 7, 0} asks about the
                // whole of Tuesday and Wednesday, then about 00:00 on Thursday alone.
                const int from = d == w.start_day ? w.start_minute : 0;
                const int to = d == w.end_day ? w.end_minute : 23 * 60 + 59;
                for (int m = from; m <= to && !held; ++m)
                    held = trl::tools::answer_at(name, 2027, 1, d, m / 60, m % 60) == TRL_IN_RANGE;
            }
            bool warned = false;
            // Judged months before the windows open, so none of them is over yet. Other warnings
            // are ignored; only the "can never hold" text counts.
            for (const ScheduleError &x : trl::tools::lint_schedule(s, "f", at(2026, 6, 1, 0, 0)))
                warned = warned || x.message.find("can never hold") != std::string::npos;
            // Checks both directions: a warning although some minute holds fails, and so does
            // silence when none does. The schedule text is printed to identify the case.
            EXPECT_EQ(warned, !held) << text;
        }
    }
}

}  // namespace
