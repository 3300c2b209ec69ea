// Calendar helpers: the date-time order and builder, the weekday of a date
// (checked against the C library over centuries), and the display texts,
// including values without a month name.
#include <gmock/gmock.h>

#include <cstring>
#include <ctime>
#include <string>

#include "base/trl_mibtime.h"
#include "support/store_fixture.h"

namespace {

using namespace trl::test;

// Checks the helpers that the range code builds on, each by direct calls without a store.
// Date-times are eight octets with the year first and its high byte leading, so comparing them
// byte by byte gives time order. The weekday function counts Sunday as 0, while the day names and
// masks run from Monday to Sunday. The text functions write into the caller's buffer, so the tests
// also fix how many bytes they may touch.
TEST(MibTime, ByteOrderIsChronological) {
    const trl_mibtime jan15 = mibtime(1900, 1, 15, 8, 0);
    const trl_mibtime last_minute_before = mibtime(1899, 12, 31, 23, 59);
    // 1900 is 0x076C, so the octets start 07 6C; then come month, day, hour, minute, second and
    // tenths.
    EXPECT_EQ(bytes(jan15), (std::array<uint8_t, 8>{0x07, 0x6C, 0x01, 0x0F, 0x08, 0x00, 0x00, 0x00}));
    EXPECT_EQ(bytes(last_minute_before), (std::array<uint8_t, 8>{0x07, 0x6B, 0x0C, 0x1F, 0x17, 0x3B, 0x00, 0x00}));
    EXPECT_GT(trl::detail::mibtime_cmp(&jan15, &last_minute_before), 0);
    EXPECT_LT(trl::detail::mibtime_cmp(&last_minute_before, &jan15), 0);

    // Every byte counts, unsigned: a high byte of 0x80 or more sorts last.
    const trl_mibtime late_year = mibtime(0x8000, 1, 1, 0, 0);
    // Differs from the next value only in the last octet, so a comparison that stopped at the
    // minutes or seconds would call them equal.
    const trl_mibtime tenths = mibtime(2000, 1, 1, 0, 0, 0, 1);
    const trl_mibtime plain = mibtime(2000, 1, 1, 0, 0);
    EXPECT_GT(trl::detail::mibtime_cmp(&late_year, &jan15), 0);
    EXPECT_GT(trl::detail::mibtime_cmp(&tenths, &plain), 0);
    EXPECT_EQ(trl::detail::mibtime_cmp(&plain, &plain), 0);
}

TEST(MibTime, BuiltFromLocalFieldsWithoutSeconds) {
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    tm.tm_year = 0;
    tm.tm_mon = 1;
    tm.tm_mday = 28;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 58;
    trl_mibtime v;
    // The fill shows that all eight octets get written: without it, a second or tenths octet left
    // untouched could pass as 0 by chance.
    std::memset(v.octet, 0xEE, 8);
    trl::detail::mibtime_from_tm(&v, &tm);
    // tm_year 0 is 1900 and tm_mon 1 is February, so both offsets are applied. The 58 seconds are
    // dropped.
    EXPECT_EQ(bytes(v), (std::array<uint8_t, 8>{0x07, 0x6C, 0x02, 0x1C, 0x17, 0x3B, 0x00, 0x00}));
}

TEST(Calendar, WeekdayExamples) {
    const struct {
        uint64_t y, m, d, expected;
    } cases[] = {
        {1900, 1, 1, 1},  {1900, 3, 1, 4}, {400, 3, 1, 3},  {400, 2, 29, 2},
        {2000, 3, 1, 3},  {2026, 12, 22, 2}, {2024, 12, 31, 2},
    };
    // 29 February and 1 March of year 400 give 2 and 3, one day apart, which needs the leap day of
    // years divisible by 400; 1900 has none.
    for (const auto &c : cases)
        EXPECT_EQ(trl_get_weekday(c.y, c.m, c.d), c.expected) << c.y << "-" << c.m << "-" << c.d;
}

TEST(Calendar, WeekdayOfMonthsOutsideTheYear) {
    for (uint64_t y : {1900u, 1999u, 2000u, 2024u}) {
        // Month 0 gives the same weekday as January.
        EXPECT_EQ(trl_get_weekday(y, 0, 5), trl_get_weekday(y, 1, 5)) << y;
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        // Month 13 is not January of the next year. It gives the January weekday of the same year,
        // one later in a leap year: the same for 1900, one more for 2024.
        EXPECT_EQ(trl_get_weekday(y, 13, 5), (trl_get_weekday(y, 1, 5) + (leap ? 1 : 0)) % 7) << y;
        EXPECT_LT(trl_get_weekday(y, 255, 255), 7u);
    }
    // Only the range 0 to 6 is fixed for year 0, not which weekday comes out.
    EXPECT_LT(trl_get_weekday(0, 1, 1), 7u);
}

TEST(Calendar, WeekdayAgreesWithTheCLibraryOverFourCenturies) {
    // 1 January 1601 to 31 December 2400, proleptic Gregorian in both.
    const time_t first = -11644473600;
    const time_t last = 13601088000 - 86400;
    // UTC days are 86400 seconds in time_t, so each step lands on the next date. The 292194 dates
    // span 800 years, two full 400-year Gregorian cycles. The bounds need a time_t wider than 32
    // bits.
    for (time_t t = first; t <= last; t += 86400) {
        struct tm tm;
        ASSERT_NE(gmtime_r(&t, &tm), nullptr);
        const uint64_t wd = trl_get_weekday(static_cast<uint64_t>(tm.tm_year + 1900),
                                            static_cast<uint64_t>(tm.tm_mon + 1), static_cast<uint64_t>(tm.tm_mday));
        ASSERT_EQ(wd, static_cast<uint64_t>(tm.tm_wday)) << tm.tm_year + 1900 << "-" << tm.tm_mon + 1 << "-" << tm.tm_mday;
    }
}

TEST(Calendar, WeekStrTable) {
    const char *expected[8] = {"", "Monday ", "Tuesday ", "Wednesday ", "Thursday ", "Friday ", "Saturday ", "Sunday "};
    // Index 0 is empty, so day numbers 1 to 7 index the table directly. The trailing blank lets
    // names be joined without a separator.
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(weekStr[i], expected[i]);
}

TEST(Calendar, WeekMaskTexts) {
    const struct {
        uint32_t mask;
        const char *before;
        const char *after;
    } cases[] = {
        {127, "old text", "Daily "},
        {96, "old", "Weekend "},
        {31, "", "Weekdays "},
        {65, "x:", "x:Monday Sunday "},
        {5, "", "Monday Wednesday "},
        {6, "", "Tuesday Wednesday "},
        {255, "", "Monday Tuesday Wednesday Thursday Friday Saturday Sunday "},
        {0x80 | 96, "", "Saturday Sunday "},
        {0, "kept", "kept"},
        {0xFFFFFF80u, "kept", "kept"},
    };
    for (const auto &c : cases) {
        char text[90] = {0};
        std::strcpy(text, c.before);
        // Masks 127 and 96 replace what the buffer held; masks spelled out as names append to it,
        // and a mask without any of the low seven bits leaves it alone. The short words need an
        // exact match: 0x80 with 96 is spelled "Saturday Sunday ".
        trl_get_week_str(c.mask, text);
        EXPECT_STREQ(text, c.after) << "mask " << c.mask;
    }
    // All seven names take 57 characters.
    char text[58] = {0};
    // The extra bit 8 keeps the mask from equalling 127, which forces the long form. The buffer
    // holds exactly those 57 characters and the terminator.
    trl_get_week_str(0x17f, text);
    EXPECT_EQ(std::strlen(text), 57u);
}

TEST(Calendar, DateTexts) {
    const struct {
        trl_mibtime value;
        const char *plain;
        const char *padded;
    } cases[] = {
        {mibtime(1900, 1, 3, 8, 5), "8:05 3 January 1900 ", "08:05 03 January 1900 "},
        {mibtime(1900, 12, 31, 23, 59), "23:59 31 December 1900 ", "23:59 31 December 1900 "},
        {mibtime(5, 1, 1, 0, 0), "0:00 1 January    5 ", "00:00 01 January 0005 "},
        {mibtime(2024, 9, 30, 12, 7, 59, 9), "12:07 30 September 2024 ", "12:07 30 September 2024 "},
        {mibtime(2024, 0, 1, 1, 1), "1:01 1 ? 2024 ", "01:01 01 ? 2024 "},
        {mibtime(2024, 13, 1, 1, 1), "1:01 1 ? 2024 ", "01:01 01 ? 2024 "},
    };
    // The plain form pads the year with blanks and leaves hour and day bare, the other pads all of
    // them with zeros; year 5 becomes "   5" or "0005". Minutes have two digits in both, and
    // seconds are dropped.
    for (const auto &c : cases) {
        char text[29];
        std::memset(text, 'Z', sizeof text);
        EXPECT_EQ(trl_time2str_no_sec(&c.value, text), text);
        EXPECT_STREQ(text, c.plain);
        std::memset(text, 'Z', sizeof text);
        EXPECT_EQ(trl_mibtime2str_no_sec(&c.value, text), text);
        EXPECT_STREQ(text, c.padded);
    }
}

TEST(Calendar, DateTextsStayInTwentyNineBytes) {
    // The widest value: three-digit fields, the longest month, a five-digit year.
    trl_mibtime v;
    // All octets 255 give year 65535 and three-digit fields; octet 2 is the month, set to 9 for
    // the longest name. That makes 28 characters and the terminator.
    std::memset(v.octet, 255, 8);
    v.octet[2] = 9;
    char text[40];
    std::memset(text, 'Z', sizeof text);
    trl_time2str_no_sec(&v, text);
    EXPECT_STREQ(text, "255:255 255 September 65535 ");
    EXPECT_EQ(std::strlen(text), 28u);
    // The buffer is larger than the 29 bytes allowed, so a write past them shows up as a changed
    // Z.
    for (std::size_t i = 29; i < sizeof text; ++i) EXPECT_EQ(text[i], 'Z');
    std::memset(text, 'Z', sizeof text);
    trl_mibtime2str_no_sec(&v, text);
    EXPECT_STREQ(text, "255:255 255 September 65535 ");
    for (std::size_t i = 29; i < sizeof text; ++i) EXPECT_EQ(text[i], 'Z');

    std::memset(v.octet, 255, 8);  // month 255: no name
    trl_mibtime2str_no_sec(&v, text);
    EXPECT_STREQ(text, "255:255 255 ? 65535 ");
}

}  // namespace
