// The messages that bring a client's copy of one range from what it holds to
// what is configured, in an order that never lets the range read "inside" for
// lack of periods and never drops a moment that is in both versions. Each is
// worked out once into a message plan, which is then queued for every client
// it concerns.
#ifndef TRL_TOOLS_TRSERV_PUSH_H
#define TRL_TOOLS_TRSERV_PUSH_H

#include "schedule.h"
#include "schedule_diff.h"
#include "trserv_wire.h"

namespace trl::tools {

// A range the client does not hold: a range that has periods first arrives
// with a closed window, then its periods, then its own window; in between it
// answers "outside", never "inside". False when the codec refused one.
bool plan_new_range(MessagePlan &plan, const ScheduleRange &range);

// A range the client holds as it was before `change` (kChanged), now `range`.
bool plan_changed_range(MessagePlan &plan, const RangeChange &change, const ScheduleRange &range);

// What a reload tells a client bound to the changed name: a delete for a
// removed range, the whole range for an added one, the differences
// otherwise. `now` is the new schedule.
bool plan_change(MessagePlan &plan, const RangeChange &change, const Schedule &now);

// The answer to a first bind from a client that holds nothing known: the
// delete (which clears a copy kept from an earlier server), then the range
// as configured when `range` is not null.
bool plan_bind_answer(MessagePlan &plan, const std::string &name, const ScheduleRange *range);

// The change of `name` from the copy a client holds, `was` (null: none, its
// delete has reached the client), to `now` (null: not configured); nothing
// when they are the same.
bool plan_from_copy(MessagePlan &plan, const std::string &name, const ScheduleRange *was, const ScheduleRange *now);

// The change of one range from `was`, which the client holds exactly, to
// `now`; nothing when they are the same.
bool plan_range_update(MessagePlan &plan, const ScheduleRange &was, const ScheduleRange &now);

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRSERV_PUSH_H
