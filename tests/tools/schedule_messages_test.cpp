// Messages of the schedule parser that tell how to mend a line: the nearest
// known word for a misspelt one, a start time missing before 'to', and the
// byte-order mark some editors write first.
#include <gtest/gtest.h>

#include <string>

#include "schedule.h"
#include "schedule_suggest.h"

using trl::tools::Schedule;
using trl::tools::ScheduleError;

namespace {

std::string first_error(const std::string &text) {
    Schedule s;
    ScheduleError e;
    EXPECT_FALSE(trl::tools::parse_schedule_text(text, "t.sched", s, e)) << text;
    return std::to_string(e.line) + ": " + e.message;
}

constexpr const char *kForm = "write 'periodic DAYS HH:MM to HH:MM' or 'periodic DAY HH:MM to DAY HH:MM'";

TEST(ScheduleMessages, EditDistanceCountsSwapsAsOneEdit) {
    struct Case {
        const char *a, *b;
        std::size_t want;
    } cases[] = {
        {"", "", 0},           {"abc", "", 3},          {"", "abc", 3},
        {"Monday", "monday", 0}, {"Wendesday", "Wednesday", 1}, {"Febuary", "February", 1},
        {"Wenesday", "Wednesday", 1}, {"Tuseday", "Tuesday", 1}, {"Thrusday", "Thursday", 1},
        {"funday", "Sunday", 1}, {"Janvier", "January", 4}, {"ab", "ba", 1}, {"abc", "cab", 2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(trl::tools::edit_distance(c.a, c.b), c.want) << c.a << " / " << c.b;
        EXPECT_EQ(trl::tools::edit_distance(c.b, c.a), c.want) << c.b << " / " << c.a;
    }
}

// One or two edits away and nearer than every other word; short words get
// one edit only, and a tie gives nothing.
TEST(ScheduleMessages, ClosestWordIsUniqueAndNear) {
    const std::vector<std::string> words = {"Monday", "Mon", "Tuesday", "Tue", "Thursday", "Thu", "Sunday", "Sun"};
    struct Case {
        const char *word, *want;
    } cases[] = {
        {"Mondya", "Monday"}, {"Modnay", "Monday"}, {"Mnday", "Monday"}, {"Mooonday", "Monday"},
        {"Moooonday", ""},    // three edits
        {"Mom", "Mon"},       {"Tux", "Tue"},       {"Thx", "Thu"},       {"Tuh", ""},   // Tue and Thu alike
        {"Tu", ""},           // Tue and Thu alike
        {"Mxx", ""},          // two edits in a short word
        {"Sundae", "Sunday"}, {"xyzzy", ""},        {"monday", ""},   // known already
        {"Mondayxx", "Monday"},   // two letters longer: still two edits
        {"Mo", "Mon"},            // a letter shorter than the short word, none near the long ones
    };
    for (const Case &c : cases) EXPECT_EQ(trl::tools::closest_word(c.word, words), c.want) << c.word;
    // A whole line of bytes (a file of NULs) is near nothing.
    EXPECT_EQ(trl::tools::closest_word(std::string(1 << 20, 'M'), words), "");
}

TEST(ScheduleMessages, MisspeltWordsGetTheNearestOne) {
    struct Case {
        const char *text, *want;
    } cases[] = {
        {"time-range a\nperiodic Wendesday 08:00 to 09:00\n",
         "2: unknown day 'Wendesday' (did you mean 'Wednesday'?): "},
        {"time-range a\nperiodic weekdyas 08:00 to 09:00\n", "2: unknown day 'weekdyas' (did you mean 'weekdays'?): "},
        {"time-range a\nperiodic mon 08:00 to Frday 09:00\n", "2: unknown end day 'Frday' (did you mean 'Friday'?): "},
        {"time-range a\nperiodic mon 08:00 to dialy 09:00\n", "2: unknown end day 'dialy': "},   // a set is no end day
        {"time-range a\nperiodic Qwerty 08:00 to 09:00\n", "2: unknown day 'Qwerty': "},
        {"time-range a\nabsolute start 08:00 1 Febuary 2026\n", "2: unknown month 'Febuary' (did you mean 'February'?)"},
        {"time-range a\nabsolute start 08:00 1 Sept 2026\n", "2: unknown month 'Sept' (did you mean 'Sep'?)"},
        {"time-range a\nabsolute start 08:00 1 Janvier 2026\n", "2: unknown month 'Janvier'"},
        {"time-rnage a\n", "1: unknown keyword 'time-rnage' (did you mean 'time-range'?): expected time-range, "
                           "absolute or periodic"},
        {"time-range a\nperiodc mon 08:00 to 09:00\n", "2: unknown keyword 'periodc' (did you mean 'periodic'?): "},
        {"bogus\n", "1: unknown keyword 'bogus': expected time-range, absolute or periodic"},
        {"time-range a\nabsolute strat 08:00 1 May 2026\n", "2: unexpected 'strat' (did you mean 'start'?) in absolute"},
        {"time-range a\nabsolute ned 08:00 1 May 2026\n", "2: unexpected 'ned' (did you mean 'end'?) in absolute"},
        {"time-range a\nabsolute end 08:00 1 May 2026 start 08:00 1 May 2025\n", "2: unexpected 'start' in absolute"},
    };
    for (const Case &c : cases) {
        const std::string got = first_error(c.text);
        EXPECT_EQ(got.rfind(c.want, 0), 0u) << c.text << " -> " << got;
        if (std::string(c.want).find("did you mean") == std::string::npos) {
            EXPECT_EQ(got.find("did you mean"), std::string::npos) << c.text << " -> " << got;
        }
    }
}

TEST(ScheduleMessages, AMissingStartTimeIsSaidAsSuch) {
    EXPECT_EQ(first_error("time-range a\nperiodic MONDAY tuesday to 10:00\n"),
              std::string("2: periodic needs a start time before 'to': ") + kForm);
    EXPECT_EQ(first_error("time-range a\nperiodic mon TO 10:00\n"),
              std::string("2: periodic needs a start time before 'to': ") + kForm);
    EXPECT_EQ(first_error("time-range a\nperiodic to 10:00\n"),
              std::string("2: periodic needs days and a start time before 'to': ") + kForm);
}

// The mark is read as nothing at the start of the file, and named anywhere
// else.
TEST(ScheduleMessages, AByteOrderMarkCountsOnlyAtTheStartOfTheFile) {
    const std::string bom = "\xEF\xBB\xBF";
    Schedule s;
    ScheduleError e;
    ASSERT_TRUE(trl::tools::parse_schedule_text(bom + "time-range a\n  periodic mon 08:00 to 09:00\n", "t", s, e))
        << e.text();
    ASSERT_EQ(s.ranges.size(), 1u);
    EXPECT_EQ(s.ranges[0].name, "a");
    EXPECT_EQ(s.ranges[0].periods.size(), 1u);
    // A file of the mark alone, or of the mark and a comment, is empty.
    ASSERT_TRUE(trl::tools::parse_schedule_text(bom, "t", s, e)) << e.text();
    EXPECT_TRUE(s.ranges.empty());
    ASSERT_TRUE(trl::tools::parse_schedule_text(bom + "# c\n", "t", s, e)) << e.text();

    const std::string named = "a UTF-8 byte-order mark (EF BB BF) starts this line: it is allowed only at the "
                              "very start of the file; remove it";
    EXPECT_EQ(first_error("time-range a\n" + bom + "periodic mon 08:00 to 09:00\n"), "2: " + named);
    EXPECT_EQ(first_error(bom + bom + "time-range a\n"), "1: " + named);
    // Only the whole mark is taken away.
    EXPECT_EQ(first_error("\xEF\xBBtime-range a\n").rfind("1: unknown keyword", 0), 0u);
    // The mark does not shift the line numbers.
    EXPECT_EQ(first_error(bom + "time-range a\n\nbogus\n").rfind("3: unknown keyword 'bogus'", 0), 0u);
}

}  // namespace
