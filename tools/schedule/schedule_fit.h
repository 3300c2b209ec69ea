// What the parser accepts but the library's table would not hold as parsed.
#ifndef TRL_TOOLS_SCHEDULE_FIT_H
#define TRL_TOOLS_SCHEDULE_FIT_H

#include <string>

#include "schedule.h"

namespace trl::tools {

// A name with a NUL byte: the library takes names as C text, which ends at
// the NUL, so such a range would be stored under a shorter (or empty) name
// and could fall together with another. False with the range's line, like a
// parse error; `schedule` is applied only after this passes.
bool check_store_fit(const Schedule &schedule, const std::string &file, ScheduleError &error);

}  // namespace trl::tools

#endif  // TRL_TOOLS_SCHEDULE_FIT_H
