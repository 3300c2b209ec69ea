// The next-change search for callers that search many ranges at one moment
// (the watches): the zone is read once by the caller, not once per search.
#ifndef TRL_EVAL_TRL_NEXT_CHANGE_H
#define TRL_EVAL_TRL_NEXT_CHANGE_H

#include <ctime>

namespace trl::detail {

// trl_next_time_range_change without its tzset: the caller has run tzset.
// Takes the library lock only to copy the range.
int next_change_in_current_zone(const char *name, time_t from, time_t *when, int *answer_after);

}  // namespace trl::detail

#endif  // TRL_EVAL_TRL_NEXT_CHANGE_H
