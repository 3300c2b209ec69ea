// Schedule differences, for a reload and for trctl diff. Periods are
// compared by content, the only identity they have on the wire.
#include "schedule_diff.h"

namespace trl::tools {
namespace {

// Compares two schedules by range name and lists what must change to get from the first to the
// second. Ranges of the new schedule come first, as added or changed, then names found only in the
// old one. For a range in both, contains looks up the periods of each side in the other.
bool contains(const std::vector<SchedulePeriod> &list, const SchedulePeriod &p) {
    for (const SchedulePeriod &q : list) {
        if (same_period(p, q)) return true;
    }
    return false;
}

}  // namespace

std::vector<RangeChange> diff_schedules(const Schedule &before, const Schedule &after) {
    std::vector<RangeChange> changes;
    for (const ScheduleRange &now : after.ranges) {
        const ScheduleRange *was = before.find(now.name);
        RangeChange c;
        c.name = now.name;
        if (was == nullptr) {
            c.kind = RangeChange::kAdded;
            changes.push_back(std::move(c));
            continue;
        }
        c.window_changed = !same_time(was->start, now.start) || !same_time(was->end, now.end);
        for (const SchedulePeriod &p : was->periods) {
            if (contains(now.periods, p)) {
                ++c.kept;
            } else {
                c.removed.push_back(p);
            }
        }
        // The kept periods were counted in the loop above, so only new ones are noted here. A
        // period whose end alone moved appears in both lists, as one removal and one addition.
        for (const SchedulePeriod &p : now.periods) {
            if (!contains(was->periods, p)) c.added.push_back(p);
        }
        if (c.window_changed || !c.removed.empty() || !c.added.empty()) changes.push_back(std::move(c));
    }
    for (const ScheduleRange &was : before.ranges) {
        if (after.find(was.name) == nullptr) {
            RangeChange c;
            c.kind = RangeChange::kRemoved;
            c.name = was.name;
            changes.push_back(std::move(c));
        }
    }
    return changes;
}

}  // namespace trl::tools
