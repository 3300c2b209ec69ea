// Refusing parsed schedules that the library's table cannot hold as written.
#include "schedule_fit.h"

namespace trl::tools {

// Goes through the ranges in order and stops at the first name with a NUL byte. The message quotes
// the name only up to that byte; error is left as it was when every name passes.
bool check_store_fit(const Schedule &schedule, const std::string &file, ScheduleError &error) {
    for (const ScheduleRange &r : schedule.ranges) {
        const std::size_t nul = r.name.find('\0');
        if (nul == std::string::npos) continue;
        error.file = file;
        error.line = r.line;
        error.message = nul == 0 ? std::string("time-range name begins with a NUL byte")
                                 : "time-range name '" + r.name.substr(0, nul) + "' goes on past a NUL byte";
        error.message += ": names are text without NUL bytes";
        return false;
    }
    return true;
}

}  // namespace trl::tools
