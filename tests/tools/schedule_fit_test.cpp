// Parsed schedules the library's table cannot hold as written are refused
// with the line of the range; every other accepted file passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schedule.h"
#include "schedule_fit.h"
#include "schedule_store.h"

using trl::tools::Schedule;
using trl::tools::ScheduleError;

namespace {

// A schedule as the parser gives it, one range per name (NUL bytes kept),
// each range on its own line.
Schedule ranges_named(const std::vector<std::string> &names) {
    Schedule s;
    for (const std::string &name : names) {
        trl::tools::ScheduleRange r;
        r.name = name;
        r.start = trl::tools::open_start();
        r.end = trl::tools::open_end();
        r.line = static_cast<int>(s.ranges.size()) + 1;
        s.ranges.push_back(r);
    }
    return s;
}

TEST(ScheduleFit, NamesWithANulByteAreRefused) {
    using namespace std::string_literals;
    struct Case {
        std::vector<std::string> names;
        int line;
        const char *message;
    } cases[] = {
        // Two names that the library's C text would make one.
        {{"ok", "a\0b"s, "a\0c"s}, 2,
         "t.sched:2: time-range name 'a' goes on past a NUL byte: names are text without NUL bytes"},
        // A name the library would see as empty.
        {{"\0\0x"s}, 1, "t.sched:1: time-range name begins with a NUL byte"},
        {{"x", "y", "z\0"s}, 3, "t.sched:3: time-range name 'z' goes on"},
    };
    for (const Case &c : cases) {
        ScheduleError e;
        EXPECT_FALSE(trl::tools::check_store_fit(ranges_named(c.names), "t.sched", e)) << c.message;
        EXPECT_EQ(e.line, c.line);
        EXPECT_EQ(e.text().rfind(c.message, 0), 0u) << e.text();
    }
}

TEST(ScheduleFit, WhatPassesLoadsUnderItsOwnNames) {
    Schedule s;
    ScheduleError e;
    ASSERT_TRUE(trl::tools::parse_schedule_text(
        "time-range office-hours\n  periodic weekdays 08:00 to 17:30\n"
        "time-range night-shift\n  periodic daily 22:00 to 06:00\n"
        "time-range " + std::string(32, 'n') + "\n",
        "t.sched", s, e)) << e.text();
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
