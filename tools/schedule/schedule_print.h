// Schedules written back in the schedule file's own syntax (what trctl shows
// of the ranges a server serves), and the comparison that says whether two
// schedules are the same.
#ifndef TRL_TOOLS_SCHEDULE_PRINT_H
#define TRL_TOOLS_SCHEDULE_PRINT_H

#include <string>

#include "schedule.h"

namespace trl::tools {

// One block: "time-range NAME", the absolute line when a side is bounded,
// then one periodic line per period in list order. The evening and morning
// halves of a window past midnight, when they follow each other, are written
// as the one line they came from. Reading the text back gives the same range.
// A value no schedule file can give (a period without days, a time with a
// date part or seconds) is written as a word the parser refuses, never as
// another schedule.
std::string range_text(const ScheduleRange &range);

// Every range's block, in order.
std::string schedule_text(const Schedule &schedule);

// Empty when both hold the same ranges in the same order with the same
// names, windows and periods (in order; line numbers do not count), else
// what differs first.
std::string schedule_difference(const Schedule &a, const Schedule &b);

}  // namespace trl::tools

#endif  // TRL_TOOLS_SCHEDULE_PRINT_H
