// Show output: the table view with its entry, absolute and period lines,
// the memory statistics, and names missing from the tables printed as "?".
#include <gmock/gmock.h>

#include "support/store_fixture.h"

namespace {

using namespace trl::test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fills the store through the create calls, runs a show function and compares the captured lines
// with exact text, carriage returns and trailing blanks included. The table view prints a heading,
// then per entry its name with the state, its absolute window and its periods. The state comes
// from the membership test against the current time, so the tests use windows that either cover
// every plausible clock value or ended long ago.
class ShowTest : public StoreTest {
protected:
    // The name is written after the base set-up, so that set-up cannot overwrite it; the headings
    // below depend on it.
    void SetUp() override {
        StoreTest::SetUp();
        std::strcpy(g_trl_top.info.name, "demo");
    }
    // A failed ASSERT leaves only this helper, not the calling test, which then runs on without
    // the range.
    void range(const char *name, trl_mibtime s, trl_mibtime e) { ASSERT_EQ(trl_create_time_range(name, &s, &e), TRL_OK); }
    // A window around every possible current time.
    void always(const char *name) { range(name, mibtime(1900, 1, 3, 8, 5), mibtime(65535, 12, 31, 23, 59)); }
    void period(const char *name, trl_period req) { ASSERT_NE(trl_create_period(name, &req, nullptr), nullptr); }

    // Formats a period that is not in the store. The helper returns a value, so it cannot use
    // ASSERT; it records the failure with EXPECT and returns an empty string when no line came.
    std::string period_line(trl_period p) {
        clear_lines();
        EXPECT_EQ(trl_show_period(&p, nullptr), 0);
        EXPECT_EQ(lines().size(), 1u);
        return lines().empty() ? std::string() : lines()[0];
    }
};

TEST_F(ShowTest, EmptyTablePrintsOnlyTheHeading) {
    trl_show_time_range();
    EXPECT_THAT(lines(), ElementsAre("Client demo:\n"));
}

TEST_F(ShowTest, RangeWithoutPeriods) {
    always("r");
    trl_show_time_range();
    EXPECT_THAT(lines(), ElementsAre("Client demo:\n", "\rtime-range entry: r (active)\r\n",
                                     "  absolute start 08:05 03 January 1900 end 23:59 31 December 65535 \r\n"));
}

TEST_F(ShowTest, EndedWindowIsInactiveWhateverItsPeriods) {
    // The Daily period from 0:00 to 23:59 would match at practically any moment, so "inactive" can
    // only come from the window that ended in 1901.
    range("old", mibtime(1900, 1, 1, 0, 0), mibtime(1901, 1, 1, 0, 0));
    period("old", period_req(TRL_PERIOD_DAYS, 0x7f, 7, tod(0, 0), tod(23, 59)));
    always("now");
    period("now", period_req(TRL_PERIOD_DAYS, 0x7f, 7, tod(0, 0), tod(23, 59)));
    trl_show_time_range();
    EXPECT_THAT(lines(), ElementsAre("Client demo:\n", "\rtime-range entry: old (inactive)\r\n",
                                     "  absolute start 00:00 01 January 1900 end 00:00 01 January 1901 \r\n",
                                     "  periodic Daily 0:00 to 23:59 \r\n", "\rtime-range entry: now (active)\r\n",
                                     "  absolute start 08:05 03 January 1900 end 23:59 31 December 65535 \r\n",
                                     "  periodic Daily 0:00 to 23:59 \r\n"));
}

TEST_F(ShowTest, PeriodsNewestFirstInSlotOrder) {
    always("a");
    period("a", period_req(TRL_PERIOD_DAYS, 31, 7, tod(8, 0), tod(17, 30)));
    // Added second, so it becomes the head of the list and prints before the Weekdays period. Mask
    // 0x10 is bit 4, Friday, and end day 1 is Monday.
    period("a", period_req(TRL_PERIOD_SPAN, 0x10, 1, tod(18, 0), tod(6, 0)));
    always("b");
    trl_show_time_range();
    // Heading, three lines more for a's entry, window and first period, one for its second period,
    // then two for b: 7 in all. ASSERT protects the indexing below.
    ASSERT_EQ(lines().size(), 7u);
    EXPECT_EQ(lines()[3], "  periodic Friday 18:00 to Monday 6:00 \r\n");
    EXPECT_EQ(lines()[4], "  periodic Weekdays 8:00 to 17:30 \r\n");
    EXPECT_EQ(lines()[5], "\rtime-range entry: b (active)\r\n");
}

TEST_F(ShowTest, PeriodLines) {
    const struct {
        trl_period p;
        const char *line;
    } cases[] = {
        {period_req(TRL_PERIOD_DAYS, 96, 7, tod(9, 5), tod(10, 0)), "  periodic Weekend 9:05 to 10:00 \r\n"},
        {period_req(TRL_PERIOD_DAYS, 6, 3, tod(0, 0), tod(23, 59)), "  periodic Tuesday Wednesday 0:00 to 23:59 \r\n"},
        {period_req(TRL_PERIOD_SPAN, 1, 7, tod(1, 2), tod(3, 4)), "  periodic Monday 1:02 to Sunday 3:04 \r\n"},
        {period_req(TRL_PERIOD_SPAN, 0, 0, tod(1, 2), tod(3, 4)), "  periodic 1:02 to ? 3:04 \r\n"},
        {period_req(TRL_PERIOD_SPAN, 2, 8, tod(1, 2), tod(3, 4)), "  periodic Tuesday 1:02 to ? 3:04 \r\n"},
        {period_req(5, 2, 0xFFFFFFFFu, tod(1, 2), tod(3, 4)), "  periodic Tuesday 1:02 to ? 3:04 \r\n"},
        {period_req(TRL_PERIOD_DAYS, 2, 200, tod(1, 2), tod(3, 4)), "  periodic Tuesday 1:02 to 3:04 \r\n"},
        // The widest line: every name, three-digit time fields.
        {period_req(TRL_PERIOD_SPAN, 0xFF, 3, mibtime(0, 0, 0, 255, 255), mibtime(0, 0, 0, 255, 255)),
         "  periodic Monday Tuesday Wednesday Thursday Friday Saturday Sunday 255:255 to Wednesday 255:255 \r\n"},
    };
    // The rows fix the odd cases. An end day outside 1 to 7 prints "?", but a days period ignores
    // it, as with 200. A start mask of 0 prints no day at all. The unknown type 5 prints like a
    // span. Mask 0xFF is not exactly 127, so a span lists all seven names. Hours are not padded,
    // minutes have at least two digits.
    for (const auto &c : cases) EXPECT_EQ(period_line(c.p), c.line);
}

TEST_F(ShowTest, LongestNameFitsTheEntryLine) {
    const std::string name(32, 'L');
    always(name.c_str());
    trl_show_designed_time_range(trl_lookup_time_range(name.c_str()), nullptr);
    EXPECT_EQ(lines().at(0), "\rtime-range entry: " + name + " (active)\r\n");
}

TEST_F(ShowTest, AbsoluteLineWithMonthsWithoutName) {
    // Months 0 and 13 are accepted when the range is created, so the printing code has to cope
    // with them.
    range("m", mibtime(2000, 0, 1, 0, 0), mibtime(2000, 13, 1, 0, 0));
    trl_show_designed_time_range(trl_lookup_time_range("m"), nullptr);
    EXPECT_EQ(lines().at(1), "  absolute start 00:00 01 ? 2000 end 00:00 01 ? 2000 \r\n");
}

TEST_F(ShowTest, CurrentTimeLineOnlyWithTheSwitch) {
    always("r");
    trl_show_designed_time_range(trl_lookup_time_range("r"), nullptr);
    EXPECT_EQ(lines().size(), 2u);
    clear_lines();

    // With the switch on, the show call also logs the current time and the lines of the membership
    // test it runs. The entry and absolute lines still come last, which is why the entry is looked
    // up at size minus 2 and not at a fixed index.
    detail_on();
    trl_show_designed_time_range(trl_lookup_time_range("r"), nullptr);
    ASSERT_GE(lines().size(), 3u);
    EXPECT_THAT(lines()[0], StartsWith("[TRL]:trl_show_designed_time_range time is "));
    EXPECT_THAT(lines()[0], ::testing::MatchesRegex(".* [0-9]+-[0-9]+-[0-9]+ [0-9]+:[0-9]+:[0-9]+\n"));
    EXPECT_EQ(lines()[1], "[TRL]:trl_is_datetime_in_time_range:864 Time range r.\n");
    EXPECT_EQ(lines()[lines().size() - 2], "\rtime-range entry: r (active)\r\n");
}

TEST_F(ShowTest, MemoryStatistics) {
    always("a");
    always("b");
    period("a", period_req(TRL_PERIOD_DAYS, 1, 7, tod(1, 0), tod(2, 0)));
    // The apply entry is counted apart from the range it names: two ranges, one period and one
    // entry give the counts 2, 1 and 1.
    ASSERT_NE(trl_add_apply_info("a", &g_trl_top.apply_list), nullptr);
    trl_show_stat();
    EXPECT_THAT(lines(), ElementsAre("demo memory statistics:\n", "TRL_MTYPE_FIRST      : 0\n",
                                     "TRL_MTYPE_TIME_RANGE : 2\n", "TRL_MTYPE_PERIOD     : 1\n",
                                     "TRL_MTYPE_APPLY_INFO : 1\n", "TRL_MTYPE_OTHER      : 0\n",
                                     "TRL_MTYPE_LAST       : 0\n"));
}

TEST_F(ShowTest, CountersPrintUnsigned) {
    // 4000000000 is above the signed 32-bit maximum of 2147483647; printed as signed it would read
    // -294967296. The counter returns to 0 before the check, so a failing check does not leave the
    // made-up value behind.
    g_trl_top.mem_count[TRL_MTYPE_OTHER] = 4000000000u;
    trl_show_stat();
    g_trl_top.mem_count[TRL_MTYPE_OTHER] = 0;
    EXPECT_EQ(lines().at(5), "TRL_MTYPE_OTHER      : 4000000000\n");
}

TEST_F(ShowTest, ShowLeavesTheStoreAsItWas) {
    always("a");
    // The start time carries the date 2020-01-01. Showing an entry runs the membership test, which
    // clears date parts in the value it is asked about; the snapshot proves that the stored start
    // keeps its own date.
    period("a", period_req(TRL_PERIOD_SPAN, 0x10, 1, mibtime(2020, 1, 1, 18, 0), tod(6, 0)));
    const StoreSnapshot before = snapshot();
    trl_show_time_range();
    trl_show_stat();
    EXPECT_TRUE(snapshot() == before);
    EXPECT_THAT(lines()[3], HasSubstr("Friday 18:00 to Monday 6:00"));
}

}  // namespace
