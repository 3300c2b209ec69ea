// The membership test on a record already found, for callers that find the
// records of many names in one pass over the table (the watches).
#ifndef TRL_EVAL_TRL_MEMBERSHIP_H
#define TRL_EVAL_TRL_MEMBERSHIP_H

#include <cstdint>

#include "trl/records.h"

namespace trl::detail {

// What trl_is_datetime_in_time_range answers once its search found `tr`:
// 0 inside, 1 outside. Zeroes the date part of *value when it reaches the
// periods. Under the library lock.
int answer_of_record(const trl_time_range *tr, trl_mibtime *value, uint64_t weekday);

}  // namespace trl::detail

#endif  // TRL_EVAL_TRL_MEMBERSHIP_H
