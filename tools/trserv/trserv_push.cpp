// Message order for a range's changes, shared by reloads and re-binds.
#include "trserv_push.h"

#include <algorithm>

#include "trserv_wire.h"

namespace trl::tools {

bool append_new_range(std::vector<uint8_t> &out, uint32_t &seq, const ScheduleRange &range) {
    if (range.periods.empty()) return append_time_range_update(out, seq, range);
    return append_closed_window(out, seq, range.name) &&
           append_periods(out, seq, TR_MSG_PERIOD_UPDATE, range.name, range.periods) &&
           append_time_range_update(out, seq, range);
}

bool append_changed_range(std::vector<uint8_t> &out, uint32_t &seq, const RangeChange &ch,
                          const ScheduleRange &range) {
    // New periods go in before the old ones go out, so that a moment in both
    // never drops out; as many as fit under the limit first, the rest after
    // the deletes. Should the range be left without periods in between (it
    // would answer "inside" throughout), its window is closed meanwhile.
    const std::size_t room = static_cast<std::size_t>(kMaxPeriods) - ch.kept - ch.removed.size();
    const std::size_t early = std::min(room, ch.added.size());
    const std::vector<SchedulePeriod> first(ch.added.begin(), ch.added.begin() + static_cast<std::ptrdiff_t>(early));
    const std::vector<SchedulePeriod> rest(ch.added.begin() + static_cast<std::ptrdiff_t>(early), ch.added.end());
    const bool closed = ch.kept == 0 && first.empty() && !rest.empty();
    bool ok = true;
    if (closed) {
        ok = append_closed_window(out, seq, ch.name);
    } else if (ch.window_changed) {
        ok = append_time_range_update(out, seq, range);
    }
    ok = ok && append_periods(out, seq, TR_MSG_PERIOD_UPDATE, ch.name, first) &&
         append_periods(out, seq, TR_MSG_PERIOD_DEL, ch.name, ch.removed) &&
         append_periods(out, seq, TR_MSG_PERIOD_UPDATE, ch.name, rest);
    if (ok && closed) ok = append_time_range_update(out, seq, range);
    return ok;
}

bool append_range_update(std::vector<uint8_t> &out, uint32_t &seq, const ScheduleRange &was,
                         const ScheduleRange &now) {
    Schedule before, after;
    before.ranges.push_back(was);
    after.ranges.push_back(now);
    const std::vector<RangeChange> changes = diff_schedules(before, after);
    if (changes.empty()) return true;
    return append_changed_range(out, seq, changes.front(), now);
}

}  // namespace trl::tools
