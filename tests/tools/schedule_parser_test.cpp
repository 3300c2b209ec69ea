// Schedule-file parser: translation of each line form into the library's
// records, the limits, and one table of bad lines with their line numbers and
// messages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "tool_json.h"
#include "schedule.h"
#include "schedule_support.h"
#include "support/temp_dir.h"

using trl::tools::Schedule;
using trl::tools::ScheduleError;
using trl::tools::SchedulePeriod;

namespace {

using trl::test::parse_ok;

std::string bytes(const trl_mibtime &t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02X %02X %02X %02X %02X %02X %02X %02X", t.octet[0], t.octet[1],
                  t.octet[2], t.octet[3], t.octet[4], t.octet[5], t.octet[6], t.octet[7]);
    return buf;
}

TEST(ScheduleParser, TranslatesTheExampleFile) {
    const Schedule s = parse_ok(
        "# comment\n"
        "time-range office-hours\n"
        "  absolute start 08:00 1 January 2026 end 18:00 31 December 2026\n"
        "  periodic weekdays 08:00 to 17:30\n"
        "  periodic Saturday 09:00 to 12:00   # half day\n"
        "time-range weekend-maintenance\n"
        "  periodic Friday 22:00 to Monday 06:00\n");
    ASSERT_EQ(s.ranges.size(), 2u);
    const auto &office = s.ranges[0];
    EXPECT_EQ(office.name, "office-hours");
    EXPECT_EQ(office.line, 2);
    EXPECT_EQ(bytes(office.start), "07 EA 01 01 08 00 00 00");
    EXPECT_EQ(bytes(office.end), "07 EA 0C 1F 12 00 00 00");
    ASSERT_EQ(office.periods.size(), 2u);
    EXPECT_EQ(office.periods[0].type, uint32_t{TRL_PERIOD_DAYS});
    EXPECT_EQ(office.periods[0].weekdays, 0x1Fu);
    EXPECT_EQ(bytes(office.periods[0].start), "00 00 00 00 08 00 00 00");
    EXPECT_EQ(bytes(office.periods[0].end), "00 00 00 00 11 1E 00 00");
    EXPECT_EQ(office.periods[0].line, 4);
    EXPECT_EQ(office.periods[1].weekdays, 0x20u);
    EXPECT_EQ(office.periods[1].line, 5);

    const auto &maint = s.ranges[1];
    EXPECT_EQ(bytes(maint.start), "00 00 01 01 00 00 00 00");   // open: not above any moment
    EXPECT_EQ(bytes(maint.end), "FF FF 0C 1F 17 3B 00 00");     // open: not below any moment
    ASSERT_EQ(maint.periods.size(), 1u);
    EXPECT_EQ(maint.periods[0].type, uint32_t{TRL_PERIOD_SPAN});
    EXPECT_EQ(maint.periods[0].weekdays, 0x10u);   // Friday's bit
    EXPECT_EQ(maint.periods[0].end_day, 1u);       // Monday
    EXPECT_EQ(bytes(maint.periods[0].start), "00 00 00 00 16 00 00 00");
    EXPECT_EQ(bytes(maint.periods[0].end), "00 00 00 00 06 00 00 00");
}

// The one reading of a time of day, for schedule files and trctl alike: the
// hour may have one digit, the minutes always two, nothing around them.
TEST(ScheduleParser, ClockTakesTheFileFormOnly) {
    const struct {
        const char *text;
        int hour;   // -1: refused
        int minute;
    } cases[] = {
        {"00:00", 0, 0}, {"9:05", 9, 5}, {"09:05", 9, 5}, {"23:59", 23, 59},
        {"24:00", -1, 0}, {"12:60", -1, 0}, {"9:5", -1, 0}, {"123:00", -1, 0},
        {"+9:05", -1, 0}, {" 9:05", -1, 0}, {"9:05 ", -1, 0}, {"12:00x", -1, 0},
        {"8h00", -1, 0}, {":30", -1, 0}, {"", -1, 0},
    };
    for (const auto &c : cases) {
        int hour = 77, minute = 77;
        const bool ok = trl::tools::parse_clock(c.text, hour, minute);
        EXPECT_EQ(ok, c.hour >= 0) << "'" << c.text << "'";
        if (c.hour >= 0) {
            EXPECT_EQ(hour, c.hour) << c.text;
            EXPECT_EQ(minute, c.minute) << c.text;
        } else {
            EXPECT_EQ(hour, 77) << c.text;   // nothing set when refused
            EXPECT_EQ(minute, 77) << c.text;
        }
    }
}

TEST(ScheduleParser, DayWordsInEveryAcceptedSpelling) {
    struct Case {
        const char *days;
        uint32_t mask;
    } cases[] = {
        {"mon", 0x01},         {"MONDAY", 0x01},      {"Tue", 0x02},      {"wednesday", 0x04},
        {"THU", 0x08},         {"Fri", 0x10},         {"saturday", 0x20}, {"Sun", 0x40},
        {"daily", 0x7F},       {"Weekdays", 0x1F},    {"WEEKEND", 0x60},  {"mon wed fri", 0x15},
        {"weekend monday", 0x61}, {"tue tue", 0x02},
    };
    for (const Case &c : cases) {
        const Schedule s = parse_ok(std::string("time-range r\nperiodic ") + c.days + " 1:05 to 2:00\n");
        ASSERT_EQ(s.ranges[0].periods.size(), 1u) << c.days;
        EXPECT_EQ(s.ranges[0].periods[0].weekdays, c.mask) << c.days;
        EXPECT_EQ(s.ranges[0].periods[0].start.octet[4], 1) << c.days;
        EXPECT_EQ(s.ranges[0].periods[0].start.octet[5], 5) << c.days;
    }
}

TEST(ScheduleParser, DaySetWindowPastMidnightBecomesEveningAndNextMorning) {
    const Schedule s = parse_ok(
        "time-range night\n"
        "periodic Friday Sunday 22:00 to 06:15\n");
    const auto &p = s.ranges[0].periods;
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].weekdays, 0x50u);   // Friday, Sunday evenings
    EXPECT_EQ(bytes(p[0].start), "00 00 00 00 16 00 00 00");
    EXPECT_EQ(bytes(p[0].end), "00 00 00 00 17 3B 00 00");
    EXPECT_EQ(p[1].weekdays, 0x21u);   // Saturday and (wrapping) Monday mornings
    EXPECT_EQ(bytes(p[1].start), "00 00 00 00 00 00 00 00");
    EXPECT_EQ(bytes(p[1].end), "00 00 00 00 06 0F 00 00");
}

TEST(ScheduleParser, SameDaySpanIsAOneDayWindow) {
    const Schedule s = parse_ok("time-range r\nperiodic tue 08:00 to tuesday 17:00\n");
    ASSERT_EQ(s.ranges[0].periods.size(), 1u);
    EXPECT_EQ(s.ranges[0].periods[0].type, uint32_t{TRL_PERIOD_DAYS});
    EXPECT_EQ(s.ranges[0].periods[0].weekdays, 0x02u);
}

TEST(ScheduleParser, EqualPeriodsAreKeptOnce) {
    const Schedule s = parse_ok(
        "time-range r\n"
        "periodic mon 08:00 to 09:00\n"
        "periodic Monday 08:00 to 09:00\n"
        "periodic mon 08:00 to 09:01\n");
    EXPECT_EQ(s.ranges[0].periods.size(), 2u);
}

TEST(ScheduleParser, AbsoluteSidesMayBeOpen) {
    const Schedule s = parse_ok(
        "time-range a\n absolute start 00:00 29 Feb 2028\n"
        "time-range b\n absolute end 23:59 31 dec 9999\n"
        "time-range c\n absolute\n");
    EXPECT_EQ(bytes(s.ranges[0].start), "07 EC 02 1D 00 00 00 00");
    EXPECT_EQ(bytes(s.ranges[0].end), "FF FF 0C 1F 17 3B 00 00");
    EXPECT_EQ(bytes(s.ranges[1].start), "00 00 01 01 00 00 00 00");
    EXPECT_EQ(bytes(s.ranges[1].end), "27 0F 0C 1F 17 3B 00 00");
    EXPECT_EQ(bytes(s.ranges[2].end), "FF FF 0C 1F 17 3B 00 00");
}

TEST(ScheduleParser, LimitsAreTheLibrarys) {
    std::string text;
    for (int i = 0; i < 500; ++i) text += "time-range r" + std::to_string(i) + "\n";
    parse_ok(text);
    Schedule s;
    ScheduleError e;
    EXPECT_FALSE(trl::tools::parse_schedule_text(text + "time-range one-too-many\n", "f", s, e));
    EXPECT_EQ(e.line, 501);
    EXPECT_NE(e.message.find("more than 500 time ranges"), std::string::npos) << e.message;

    std::string periods = "time-range r\n";
    for (int i = 0; i < 100; ++i) {
        periods += "periodic mon " + std::to_string(i / 60) + ":" + (i % 60 < 10 ? "0" : "") +
                   std::to_string(i % 60) + " to 23:00\n";
    }
    EXPECT_EQ(parse_ok(periods).ranges[0].periods.size(), 100u);
    EXPECT_FALSE(trl::tools::parse_schedule_text(periods + "periodic tue 01:00 to 02:00\n", "f", s, e));
    EXPECT_EQ(e.line, 102);
    EXPECT_NE(e.message.find("more than 100 periods"), std::string::npos) << e.message;

    const std::string name32(32, 'n');
    EXPECT_EQ(parse_ok("time-range " + name32 + "\n").ranges[0].name, name32);
}

TEST(ScheduleParser, FailureLeavesTheOutputUntouched) {
    Schedule s = parse_ok("time-range keep\n");
    ScheduleError e;
    EXPECT_FALSE(trl::tools::parse_schedule_text("time-range new\nperiodic xyz 1:00 to 2:00\n", "f", s, e));
    ASSERT_EQ(s.ranges.size(), 1u);
    EXPECT_EQ(s.ranges[0].name, "keep");
}

TEST(ScheduleParser, UnreadableFileIsNamed) {
    Schedule s;
    ScheduleError e;
    EXPECT_FALSE(trl::tools::load_schedule_file("/nonexistent/dir/x.sched", s, e));
    EXPECT_EQ(e.line, 0);
    EXPECT_EQ(e.text().rfind("/nonexistent/dir/x.sched: cannot read: ", 0), 0u) << e.text();
}

TEST(ScheduleParser, ErrorTextNamesFileAndLine) {
    Schedule s;
    ScheduleError e;
    EXPECT_FALSE(trl::tools::parse_schedule_text("\n# c\nbogus\n", "my.sched", s, e));
    EXPECT_EQ(e.text(), "my.sched:3: unknown keyword 'bogus': expected time-range, absolute or periodic");
}

// Each kind of bad line: the text of the file, the line reported, and a piece
// of the message that says what is wrong.
TEST(ScheduleParser, RejectsEachKindOfBadLine) {
    struct Case {
        const char *text;
        int line;
        const char *message;
    } cases[] = {
        {"frobnicate x\n", 1, "unknown keyword 'frobnicate'"},
        {"periodic daily 1:00 to 2:00\n", 1, "'periodic' outside a time range"},
        {"# x\n\nabsolute start 08:00 1 May 2026\n", 3, "'absolute' outside a time range"},
        {"time-range\n", 1, "time-range needs a name"},
        {"time-range a b\n", 1, "extra text 'b'"},
        {"time-range aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n", 1, "has 33 characters; at most 32"},
        {"time-range a\ntime-range b\ntime-range a\n", 3, "'a' is already defined on line 1"},
        {"time-range a\nabsolute\nabsolute\n", 3, "second absolute line for 'a' (the first is on line 2)"},
        {"time-range a\nabsolute start 08:00 1 January\n", 2, "absolute start needs HH:MM D Month YYYY"},
        {"time-range a\nabsolute start 8h00 1 January 2026\n", 2, "bad time '8h00' after start"},
        {"time-range a\nabsolute end 24:00 1 January 2026\n", 2, "bad time '24:00' after end"},
        {"time-range a\nabsolute start 08:00 1 Janvier 2026\n", 2, "unknown month 'Janvier'"},
        {"time-range a\nabsolute start 08:00 29 February 2026\n", 2, "bad day '29' for February 2026"},
        {"time-range a\nabsolute start 08:00 0 May 2026\n", 2, "bad day '0'"},
        {"time-range a\nabsolute start 08:00 1 May 26\n", 2, "bad year '26'"},
        {"time-range a\nabsolute since 08:00 1 May 2026\n", 2, "unexpected 'since' in absolute"},
        {"time-range a\nabsolute end 08:00 1 May 2026 start 08:00 1 May 2025\n", 2, "unexpected 'start'"},
        {"time-range a\nabsolute start 08:00 2 May 2026 end 07:59 2 May 2026\n", 2, "ends before it starts"},
        {"time-range a\nperiodic 08:00 to 17:00\n", 2, "periodic needs days"},
        {"time-range a\nperiodic funday 08:00 to 17:00\n", 2, "unknown day 'funday'"},
        {"time-range a\nperiodic monday\n", 2, "periodic needs a start time"},
        {"time-range a\nperiodic monday 8:0 to 17:00\n", 2, "bad time '8:0'"},
        {"time-range a\nperiodic monday 08:00 till 17:00\n", 2, "expected 'to' after the start time, found 'till'"},
        {"time-range a\nperiodic monday 08:00\n", 2, "expected 'to' after the start time"},
        {"time-range a\nperiodic monday 08:00 to\n", 2, "periodic needs an end time"},
        {"time-range a\nperiodic monday 08:00 to 17:60\n", 2, "bad time '17:60'"},
        {"time-range a\nperiodic monday 08:00 to someday 17:00\n", 2, "unknown end day 'someday'"},
        {"time-range a\nperiodic monday 08:00 to 17:00 daily\n", 2, "unexpected 'daily' after the end time"},
        {"time-range a\nperiodic weekdays 08:00 to friday 17:00\n", 2, "starts on one day"},
        {"time-range a\nperiodic mon tue 08:00 to friday 17:00\n", 2, "starts on one day"},
        {"time-range a\nperiodic wed 22:00 to wed 06:00\n", 2,
         "span from Wednesday 22:00 to the same day 06:00 contains nothing; for a window past midnight "
         "write 'periodic Wednesday 22:00 to Thursday 06:00'"},
    };
    for (const Case &c : cases) {
        Schedule s;
        ScheduleError e;
        EXPECT_FALSE(trl::tools::parse_schedule_text(c.text, "bad.sched", s, e)) << c.text;
        EXPECT_EQ(e.file, "bad.sched") << c.text;
        EXPECT_EQ(e.line, c.line) << c.text;
        EXPECT_NE(e.message.find(c.message), std::string::npos) << c.text << " -> " << e.message;
    }
}

// A scratch directory for files of every kind, removed at the end.
class ScheduleFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp_.ok()); }
    std::string write(const std::string &name, const std::string &text) const {
        const std::string path = dir + "/" + name;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0) << path;
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        return path;
    }
    // A file of `size` bytes without a single block written.
    std::string sparse(const std::string &name, off_t size) const {
        const std::string path = dir + "/" + name;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0) << path;
        EXPECT_EQ(ftruncate(fd, size), 0);
        close(fd);
        return path;
    }
    trl::test::TempDir tmp_{"trl-sched."};
    const std::string dir = tmp_.path();
};

// Only a regular file is read, of at most 16 MiB; anything else is refused at
// once (a FIFO without a writer must not block: the alarm fails the test if it
// does) and leaves the caller's schedule as it was.
TEST_F(ScheduleFiles, OnlyABoundedRegularFileIsRead) {
    alarm(20);
    const std::string good = write("good", "time-range fresh\n periodic mon 08:00 to 09:00\n");
    ASSERT_EQ(mkdir((dir + "/directory").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink(good.c_str(), (dir + "/link").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/directory").c_str(), (dir + "/link-to-directory").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/fifo").c_str(), (dir + "/link-to-fifo").c_str()), 0);
    const off_t limit = static_cast<off_t>(trl::tools::kMaxScheduleFileBytes);
    EXPECT_EQ(limit, off_t{16} * 1024 * 1024);
    sparse("over-limit", limit + 1);
    sparse("at-limit", limit);

    struct Case {
        std::string path;
        bool loads;
        int line;             // of the error
        std::string message;  // the whole message for line 0, a piece otherwise
    } cases[] = {
        {good, true, 0, ""},
        {dir + "/link", true, 0, ""},
        {dir + "/directory", false, 0, "cannot read: a directory, not a regular file"},
        {dir + "/link-to-directory", false, 0, "cannot read: a directory, not a regular file"},
        {dir + "/fifo", false, 0, "cannot read: a FIFO, not a regular file"},
        {dir + "/link-to-fifo", false, 0, "cannot read: a FIFO, not a regular file"},
        {"/dev/zero", false, 0, "cannot read: a character device, not a regular file"},
        {dir + "/over-limit", false, 0,
         "too large (16777217 bytes; a schedule file has at most 16777216)"},
        // Read whole: its NULs are then a bad first line.
        {dir + "/at-limit", false, 1, "unknown keyword '\\x00\\x00"},
        {dir + "/missing", false, 0, "cannot read: No such file or directory"},
    };
    for (const Case &c : cases) {
        Schedule s;
        ScheduleError e;
        ASSERT_TRUE(trl::tools::parse_schedule_text("time-range old\n", "f", s, e));
        const bool loaded = trl::tools::load_schedule_file(c.path, s, e);
        EXPECT_EQ(loaded, c.loads) << c.path << ": " << e.text();
        ASSERT_EQ(s.ranges.size(), 1u) << c.path;
        if (c.loads) {
            EXPECT_EQ(s.ranges[0].name, "fresh") << c.path;
            continue;
        }
        EXPECT_EQ(s.ranges[0].name, "old") << c.path << ": a refused file changed the schedule";
        EXPECT_EQ(e.file, c.path);
        EXPECT_EQ(e.line, c.line) << c.path << ": " << e.message;
        if (c.line == 0) {
            EXPECT_EQ(e.message, c.message) << c.path;
        } else {
            EXPECT_EQ(e.message.rfind(c.message, 0), 0u) << c.path << ": " << e.message;
            EXPECT_LT(e.message.size(), 400u) << "the message quotes the whole 16 MiB line";
        }
    }
    alarm(0);
}

// A name with a control byte is refused with its line: a NUL would cut it
// short in the library's table and on the wire, so that "ab<NUL>x" and
// "ab<NUL>y" would become one name "ab", and a leading NUL an empty one.
TEST(ScheduleParser, RefusesControlBytesInNamesWithTheLine) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        int line;
        std::string message;
    } cases[] = {
        {"time-range \0office\n"s, 1, "time-range name '\\x00office' holds the control byte 0x00 at position 1"},
        {"time-range ok\ntime-range ab\0x\ntime-range ab\0y\n"s, 2,
         "time-range name 'ab\\x00x' holds the control byte 0x00 at position 3"},
        {"# x\n\ntime-range a\x01\n", 3, "time-range name 'a\\x01' holds the control byte 0x01 at position 2"},
        {"time-range \x1b[31mred\n", 1, "holds the control byte 0x1b at position 1"},
        {"time-range a\x1f\n", 1, "holds the control byte 0x1f at position 2"},
        {"time-range del\x7f\n", 1, "holds the control byte 0x7f at position 4"},
        {"time-range a\n periodic mon 08:00 to 09:00\ntime-range b\x02\n", 3, "control byte 0x02"},
    };
    for (const Case &c : cases) {
        Schedule s;
        ScheduleError e;
        EXPECT_FALSE(trl::tools::parse_schedule_text(c.text, "n.sched", s, e)) << c.message;
        EXPECT_EQ(e.line, c.line) << c.message;
        EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
        EXPECT_NE(e.message.find("names may not hold bytes 0x00 to 0x1f or 0x7f"), std::string::npos) << e.message;
    }
    // Bytes above 0x7f (UTF-8 text) and the usual punctuation stay allowed.
    const Schedule s = parse_ok("time-range b\xc3\xbcro_1.a-b:c/d@e\n");
    EXPECT_EQ(s.ranges[0].name, "b\xc3\xbcro_1.a-b:c/d@e");
}

// Error messages go to terminals and logs: a token is quoted with its control
// bytes written out and cut short when long.
TEST(ScheduleParser, ErrorsQuoteTokensPrintably) {
    Schedule s;
    ScheduleError e;
    EXPECT_FALSE(trl::tools::parse_schedule_text("time-range a\nperiodic mon\x1b]0;x\x07 08:00 to 09:00\n", "f", s, e));
    EXPECT_EQ(e.line, 2);
    EXPECT_NE(e.message.find("unknown day 'mon\\x1b]0;x\\x07'"), std::string::npos) << e.message;
    EXPECT_EQ(e.message.find('\x1b'), std::string::npos);
    EXPECT_FALSE(trl::tools::parse_schedule_text(std::string(1000, 'k') + "\n", "f", s, e));
    EXPECT_EQ(e.message.rfind("unknown keyword '" + std::string(48, 'k') + "...'", 0), 0u) << e.message;
}

}  // namespace

namespace {

struct Checked {
    bool ok;
    Schedule schedule;
    trl::tools::ScheduleErrors errors;
    std::string lines;   // "LINE: message" of each error, one a line
};

Checked check(const std::string &text, std::size_t max_errors = trl::tools::kMaxReportedErrors) {
    Checked c;
    c.ok = trl::tools::check_schedule_text(text, "t.sched", c.schedule, c.errors, max_errors);
    for (const ScheduleError &e : c.errors.list) c.lines += std::to_string(e.line) + ": " + e.message + "\n";
    return c;
}

}  // namespace

// One pass finds every bad line: after a bad line the next one is read, and
// after a bad time-range line its block is still checked (against a range
// that is never kept), so a fault inside it is found too.
TEST(ScheduleCheck, ReportsEveryBadLineInOnePass) {
    const Checked c = check(
        "time-range a\n"
        "  periodic mon 08:00 to 17:00\n"
        "  periodic funday 08:00 to 09:00\n"          // 3
        "bogus\n"                                      // 4
        "time-range a\n"                               // 5: duplicate, block still checked
        "  absolute start 25:00 1 May 2026\n"          // 6
        "  periodic tue 08:00 to 09:00\n"
        "time-range b\n"
        "  absolute end 08:00 31 April 2026\n"         // 9
        "  periodic wed 8 to 9\n");                    // 10
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.lines,
              "3: unknown day 'funday' (did you mean 'Sunday'?): write 'periodic DAYS HH:MM to HH:MM' or 'periodic DAY HH:MM to DAY HH:MM'\n"
              "4: unknown keyword 'bogus': expected time-range, absolute or periodic\n"
              "5: time range 'a' is already defined on line 1\n"
              "6: bad time '25:00' after start: expected HH:MM from 00:00 to 23:59\n"
              "9: bad day '31' for April 2026\n"
              "10: bad time '8': expected HH:MM from 00:00 to 23:59\n");
    EXPECT_EQ(c.errors.more, 0u);
    EXPECT_TRUE(c.schedule.ranges.empty()) << "a bad file must leave the output untouched";

    // The single-error call still names the first of them.
    Schedule s;
    ScheduleError e;
    EXPECT_FALSE(trl::tools::parse_schedule_text(
        "time-range a\n  periodic funday 08:00 to 09:00\nbogus\n", "t.sched", s, e));
    EXPECT_EQ(e.line, 2);

    // A good file checks as it parses.
    const Checked good = check("time-range a\n  periodic mon 08:00 to 17:00\n");
    EXPECT_TRUE(good.ok) << good.lines;
    ASSERT_EQ(good.schedule.ranges.size(), 1u);
    EXPECT_EQ(good.schedule.ranges[0].periods.size(), 1u);
}

// The lines of a block after a bad time-range line do not attach to the range
// before it: the good range keeps its own periods only, and a second absolute
// line of the bad block is judged against the bad block's first.
TEST(ScheduleCheck, ABadBlockDoesNotLeakIntoTheRangeBefore) {
    const Checked c = check(
        "time-range good\n"
        "  absolute start 08:00 1 May 2026\n"
        "time-range bad\x01\n"                         // 3
        "  absolute start 08:00 1 May 2026\n"          // not "second absolute line for 'good'"
        "  absolute end 09:00 1 May 2026\n");          // 5: the second of the bad block
    EXPECT_FALSE(c.ok);
    ASSERT_EQ(c.errors.list.size(), 2u) << c.lines;
    EXPECT_EQ(c.errors.list[0].line, 3);
    EXPECT_EQ(c.errors.list[1].line, 5);
    EXPECT_NE(c.errors.list[1].message.find("second absolute line"), std::string::npos) << c.lines;
    EXPECT_EQ(c.errors.list[1].message.find("'good'"), std::string::npos) << c.lines;
}

// At most the bound is listed, the rest only counted; a limit of the table
// is said once, not for every line past it.
TEST(ScheduleCheck, StopsListingAtTheBoundAndCountsTheRest) {
    std::string text = "time-range a\n";
    for (int i = 0; i < 60; ++i) text += "  periodic funday 08:00 to 09:00\n";
    Checked c = check(text);
    EXPECT_EQ(c.errors.list.size(), 50u);
    EXPECT_EQ(c.errors.more, 10u);
    EXPECT_EQ(c.errors.list.back().line, 51);

    std::string many = "time-range a\n";
    for (int i = 0; i < 120; ++i) many += "  periodic mon 00:" + std::string(i % 60 < 10 ? "0" : "") +
                                          std::to_string(i % 60) + " to " + std::to_string(1 + i / 60) + ":00\n";
    c = check(many);
    ASSERT_EQ(c.errors.list.size(), 1u) << c.lines;
    EXPECT_NE(c.errors.list[0].message.find("more than 100 periods"), std::string::npos) << c.lines;
    EXPECT_EQ(c.errors.more, 0u);

    std::string ranges;
    for (int i = 0; i < 503; ++i) ranges += "time-range r" + std::to_string(i) + "\n";
    c = check(ranges);
    ASSERT_EQ(c.errors.list.size(), 1u) << c.lines;
    EXPECT_EQ(c.errors.list[0].line, 501);
}

// Names may hold any byte but control bytes, and client names any byte at
// all: the JSON stays one valid line whatever they hold.
TEST(Json, StringsAreEscapedWhateverTheyHold) {
    using namespace std::string_literals;
    struct Case {
        std::string in, out;
    } cases[] = {
        {"office", "\"office\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"ev\nil\t\x1b\x7f"s, "\"ev\\u000ail\\u0009\\u001b\\u007f\""},
        {"nul\0x"s, "\"nul\\u0000x\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},                  // valid UTF-8 stays
        {"bad\xff\xc3", "\"bad\\u00ff\\u00c3\""},             // stray bytes do not
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},         // a surrogate is not UTF-8
        {"", "\"\""},
    };
    for (const Case &c : cases) EXPECT_EQ(trl::tools::json_string(c.in), c.out) << c.in;
}
