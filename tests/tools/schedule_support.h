// Shared by the schedule tests: a schedule parsed from text that must parse.
#ifndef TRL_TESTS_TOOLS_SCHEDULE_SUPPORT_H
#define TRL_TESTS_TOOLS_SCHEDULE_SUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include "schedule.h"

namespace trl::test {

// `text` parsed as the file "t.sched"; a failure to parse fails the test
// with the parser's message and the text.
inline trl::tools::Schedule parse_ok(const std::string &text) {
    trl::tools::Schedule s;
    trl::tools::ScheduleError e;
    EXPECT_TRUE(trl::tools::parse_schedule_text(text, "t.sched", s, e)) << e.text() << "\n" << text;
    return s;
}

}  // namespace trl::test

#endif  // TRL_TESTS_TOOLS_SCHEDULE_SUPPORT_H
