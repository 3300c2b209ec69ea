// Parsed schedules the library's table cannot hold as written are refused
// with the line of the range; every other accepted file passes.
#include <gtest/gtest.h>

#include <string>

#include "trl_schedule.h"
#include "trl_schedule_fit.h"
#include "trl_schedule_store.h"

using trl::tools::Schedule;
using trl::tools::ScheduleError;

namespace {

Schedule parse_ok(const std::string &text) {
    Schedule s;
    ScheduleError e;
    EXPECT_TRUE(trl::tools::parse_schedule_text(text, "t.sched", s, e)) << e.text();
    return s;
}

TEST(ScheduleFit, NamesWithANulByteAreRefused) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        int line;
        const char *message;
    } cases[] = {
        // Two names that the library's C text would make one.
        {"time-range ok\ntime-range a\0b\ntime-range a\0c\n"s, 2,
         "t.sched:2: time-range name 'a' goes on past a NUL byte: names are text without NUL bytes"},
        // A name the library would see as empty.
        {"time-range \0\0x\n"s, 1, "t.sched:1: time-range name begins with a NUL byte"},
        {"time-range x\0\n  periodic daily 1:00 to 2:00\n"s, 1, "t.sched:1: time-range name 'x' goes on"},
    };
    for (const Case &c : cases) {
        const Schedule s = parse_ok(c.text);
        ScheduleError e;
        EXPECT_FALSE(trl::tools::check_store_fit(s, "t.sched", e)) << c.text;
        EXPECT_EQ(e.line, c.line);
        EXPECT_EQ(e.text().rfind(c.message, 0), 0u) << e.text();
    }
}

TEST(ScheduleFit, WhatPassesLoadsUnderItsOwnNames) {
    const Schedule s = parse_ok(
        "time-range office-hours\n  periodic weekdays 08:00 to 17:30\n"
        "time-range \x1d\x7f\xc3\xa9\n  periodic daily 22:00 to 06:00\n");
    ScheduleError e;
    ASSERT_TRUE(trl::tools::check_store_fit(s, "t.sched", e)) << e.text();
    std::string why;
    ASSERT_TRUE(trl::tools::load_into_store(s, why)) << why;
    for (const auto &r : s.ranges) {
        const trl_time_range *tr = trl_lookup_time_range(r.name.c_str());
        ASSERT_NE(tr, nullptr) << r.name;
        EXPECT_EQ(std::string(tr->name), r.name);
        EXPECT_EQ(tr->period_count, static_cast<int32_t>(r.periods.size()));
    }
}

}  // namespace
