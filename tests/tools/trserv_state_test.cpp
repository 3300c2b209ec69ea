// The served-schedule file: every byte of every range survives the round
// trip (names with spaces and high bytes, all period fields), and a file cut
// short or damaged is refused as a whole, never half read.
#include <gtest/gtest.h>

#include <string>

#include "schedule.h"
#include "trserv_state.h"

using trl::tools::Schedule;
using trl::tools::ScheduleRange;
using trl::tools::SchedulePeriod;

namespace {

Schedule sample() {
    Schedule s;
    ScheduleRange a;
    a.name = "office hours\xE9";
    a.start = trl::tools::open_start();
    a.end = trl::tools::open_end();
    for (uint32_t i = 0; i < 3; ++i) {
        SchedulePeriod p;
        p.type = i == 2 ? TRL_PERIOD_SPAN : TRL_PERIOD_DAYS;
        p.weekdays = 0x1F + i;
        p.end_day = 1 + i;
        p.start.octet[4] = static_cast<uint8_t>(8 + i);
        p.end.octet[4] = static_cast<uint8_t>(17 + i);
        p.end.octet[5] = 30;
        a.periods.push_back(p);
    }
    ScheduleRange b;
    b.name = std::string(32, 'x');
    b.start.octet[0] = 0xFF;
    b.end.octet[7] = 9;
    s.ranges = {a, b};
    return s;
}

TEST(TrservState, ServedScheduleReadsBackExactly) {
    const Schedule s = sample();
    uint64_t generation = 0;
    Schedule back;
    ASSERT_TRUE(trl::tools::parse_served(trl::tools::format_served(41, s), generation, back));
    EXPECT_EQ(generation, 41u);
    ASSERT_EQ(back.ranges.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back.ranges[i].name, s.ranges[i].name);
        EXPECT_TRUE(trl::tools::same_range(&back.ranges[i], &s.ranges[i])) << i;
        ASSERT_EQ(back.ranges[i].periods.size(), s.ranges[i].periods.size());
        for (std::size_t j = 0; j < s.ranges[i].periods.size(); ++j) {
            EXPECT_EQ(back.ranges[i].periods[j].end_day, s.ranges[i].periods[j].end_day);
        }
    }
}

TEST(TrservState, DamagedServedFileIsRefusedWhole) {
    const std::string good = trl::tools::format_served(7, sample());
    const std::size_t cut = good.find("period", good.find("period") + 1);
    struct Case {
        const char *what;
        std::string text;
    } cases[] = {
        {"cut short", good.substr(0, cut)},
        {"no end line", good.substr(0, good.rfind("end"))},
        {"other format", "trserv-served 2" + good.substr(good.find('\n'))},
        {"bad hex name", "trserv-served 1\ngeneration 1\nrange 6g 0000000000000000 0000000000000000 0\nend\n"},
        {"short time", "trserv-served 1\ngeneration 1\nrange 61 00 0000000000000000 0\nend\n"},
        {"too many periods", "trserv-served 1\ngeneration 1\nrange 61 0000000000000000 0000000000000000 101\nend\n"},
    };
    for (const Case &c : cases) {
        Schedule out = sample();
        uint64_t generation = 0;
        EXPECT_FALSE(trl::tools::parse_served(c.text, generation, out)) << c.what;
        EXPECT_EQ(out.ranges.size(), 2u) << c.what << ": left as it was";
    }
}

// Content as the membership test sees it: period order does not count, the
// window and each period's fields do (the end day only for spans).
TEST(TrservState, SameRangeComparesWhatTheAnswersDependOn) {
    const ScheduleRange a = sample().ranges[0];
    ScheduleRange reordered = a;
    std::swap(reordered.periods[0], reordered.periods[2]);
    EXPECT_TRUE(trl::tools::same_range(&a, &reordered));
    ScheduleRange day_end = a;
    day_end.periods[0].end_day = 5;   // a days period: not part of its content
    EXPECT_TRUE(trl::tools::same_range(&a, &day_end));
    ScheduleRange span_end = a;
    span_end.periods[2].end_day = 5;
    EXPECT_FALSE(trl::tools::same_range(&a, &span_end));
    ScheduleRange window = a;
    window.end.octet[5] = 58;
    EXPECT_FALSE(trl::tools::same_range(&a, &window));
    ScheduleRange fewer = a;
    fewer.periods.pop_back();
    EXPECT_FALSE(trl::tools::same_range(&a, &fewer));
    EXPECT_FALSE(trl::tools::same_range(&a, nullptr));
    EXPECT_TRUE(trl::tools::same_range(nullptr, nullptr));
}

}  // namespace
