// Differences between two loaded schedules, per time-range name: what a
// client bound to the name must be told so that its copy matches the new one
// (trserv's reload), and what an operator is shown before one (trctl diff).
#ifndef TRL_TOOLS_SCHEDULE_DIFF_H
#define TRL_TOOLS_SCHEDULE_DIFF_H

#include <string>
#include <vector>

#include "schedule.h"

namespace trl::tools {

struct RangeChange {
    enum Kind { kAdded, kRemoved, kChanged };   // 0, 1, 2: an index of counts kept per kind
    Kind kind = kChanged;
    std::string name;
    bool window_changed = false;               // kChanged: new absolute window
    std::vector<SchedulePeriod> removed;       // kChanged: periods to delete by content
    std::vector<SchedulePeriod> added;         // kChanged: periods to add
    std::size_t kept = 0;                      // kChanged: periods that stay
};

// Only names whose content differs appear; in the order of the new file,
// then the removed names in the order of the old one.
std::vector<RangeChange> diff_schedules(const Schedule &before, const Schedule &after);

}  // namespace trl::tools

#endif  // TRL_TOOLS_SCHEDULE_DIFF_H
