// The messages that bring a client's copy of one range from what it holds to
// what is configured, in an order that never lets the range read "inside" for
// lack of periods and never drops a moment that is in both versions.
#ifndef TRL_TOOLS_TRSERV_PUSH_H
#define TRL_TOOLS_TRSERV_PUSH_H

#include <cstdint>
#include <vector>

#include "trl_schedule.h"
#include "trserv_diff.h"

namespace trl::tools {

// A range the client does not hold: a range that has periods first arrives
// with a closed window, then its periods, then its own window; in between it
// answers "outside", never "inside". False when the codec refused one.
bool append_new_range(std::vector<uint8_t> &out, uint32_t &seq, const ScheduleRange &range);

// A range the client holds as it was before `change` (kChanged), now `range`.
bool append_changed_range(std::vector<uint8_t> &out, uint32_t &seq, const RangeChange &change,
                          const ScheduleRange &range);

// The change of one range from `was`, which the client holds exactly, to
// `now`; nothing when they are the same.
bool append_range_update(std::vector<uint8_t> &out, uint32_t &seq, const ScheduleRange &was,
                         const ScheduleRange &now);

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRSERV_PUSH_H
