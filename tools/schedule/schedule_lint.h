// Warnings about a schedule that parses: lines that are valid but most
// likely not what was meant. Run over the parsed schedule, after the parser
// accepted it; each warning names the line it is about, as errors do.
#ifndef TRL_TOOLS_SCHEDULE_LINT_H
#define TRL_TOOLS_SCHEDULE_LINT_H

#include <ctime>
#include <vector>

#include "schedule.h"

namespace trl::tools {

// In line order; each message starts with "warning: ". `now` is the moment
// "already over" is judged against, and the year from it is searched for
// the local zone's skipped hours (the zone of TZ, as the tools use it):
//  - a periodic line that never holds inside its range's absolute window;
//  - an absolute window that ended before `now`;
//  - a periodic line that, on a day within that year when the clocks go
//    forward, lies only in the skipped hour;
//  - a periodic line whose moments all lie within another line's of the
//    same range;
//  - a range without periods (inside at all times of its window);
//  - a range whose name differs from an earlier one's only in case.
std::vector<ScheduleError> lint_schedule(const Schedule &schedule, const std::string &file, time_t now);

}  // namespace trl::tools

#endif  // TRL_TOOLS_SCHEDULE_LINT_H
