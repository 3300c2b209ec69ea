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

#include "trl_schedule.h"

using trl::tools::Schedule;
using trl::tools::ScheduleError;
using trl::tools::SchedulePeriod;

namespace {

Schedule parse_ok(const std::string &text) {
    Schedule s;
    ScheduleError e;
    EXPECT_TRUE(trl::tools::parse_schedule_text(text, "t.sched", s, e)) << e.text();
    return s;
}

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
    void SetUp() override {
        char templ[] = "/tmp/trl-sched.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override { (void)!std::system(("rm -rf '" + dir + "'").c_str()); }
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
    std::string dir;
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
