// Message order for a range's changes, shared by reloads and re-binds.
#include "trserv_push.h"

#include <algorithm>

namespace trl::tools {

bool plan_new_range(MessagePlan &plan, const ScheduleRange &range) {
    if (range.periods.empty()) return plan_time_range_update(plan, range);
    return plan_closed_window(plan, range.name) && plan_periods(plan, TR_MSG_PERIOD_UPDATE, range.name, range.periods) &&
           plan_time_range_update(plan, range);
}

bool plan_changed_range(MessagePlan &plan, const RangeChange &ch, const ScheduleRange &range) {
    // New periods go in before the old ones go out, so that a moment in both
    // never drops out; as many as fit under the limit first, the rest after
    // the deletes. Should the range be left without periods in between (it
    // would answer "inside" throughout), its window is closed meanwhile.
    // The library applies a range's change under one hold of its lock only
    // while it takes at most two period messages: a change whose new periods
    // do not all fit ahead of the deletes sends them all after the deletes
    // rather than in two parts.
    const std::size_t room = static_cast<std::size_t>(kMaxPeriods) - ch.kept - ch.removed.size();
    std::size_t early = std::min(room, ch.added.size());
    if (early < ch.added.size()) early = 0;
    const std::size_t late = ch.added.size() - early;
    const bool closed = ch.kept == 0 && early == 0 && late > 0;
    bool ok = true;
    if (closed) {
        ok = plan_closed_window(plan, ch.name);
    } else if (ch.window_changed) {
        ok = plan_time_range_update(plan, range);
    }
    ok = ok && plan_periods(plan, TR_MSG_PERIOD_UPDATE, ch.name, ch.added.data(), early) &&
         plan_periods(plan, TR_MSG_PERIOD_DEL, ch.name, ch.removed) &&
         plan_periods(plan, TR_MSG_PERIOD_UPDATE, ch.name, ch.added.data() + early, late);
    if (ok && closed) ok = plan_time_range_update(plan, range);
    return ok;
}

bool plan_change(MessagePlan &plan, const RangeChange &ch, const Schedule &now) {
    if (ch.kind == RangeChange::kRemoved) return plan_time_range_del(plan, ch.name);
    const ScheduleRange *r = now.find(ch.name);
    if (r == nullptr) return false;
    if (ch.kind == RangeChange::kAdded) return plan_new_range(plan, *r);
    return plan_changed_range(plan, ch, *r);
}

bool plan_bind_answer(MessagePlan &plan, const std::string &name, const ScheduleRange *range) {
    return plan_time_range_del(plan, name) && (range == nullptr || plan_new_range(plan, *range));
}

bool plan_from_copy(MessagePlan &plan, const std::string &name, const ScheduleRange *was, const ScheduleRange *now) {
    if (was != nullptr && now != nullptr) return plan_range_update(plan, *was, *now);
    if (was != nullptr) return plan_time_range_del(plan, name);
    return now == nullptr || plan_new_range(plan, *now);
}

bool plan_range_update(MessagePlan &plan, const ScheduleRange &was, const ScheduleRange &now) {
    Schedule before, after;
    before.ranges.push_back(was);
    after.ranges.push_back(now);
    const std::vector<RangeChange> changes = diff_schedules(before, after);
    if (changes.empty()) return true;
    return plan_changed_range(plan, changes.front(), now);
}

}  // namespace trl::tools
