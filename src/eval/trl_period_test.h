// The period test as the library calls it itself: the hidden alias of
// trl_is_time_in_period (see store/trl_own_calls.h).
#ifndef TRL_EVAL_TRL_PERIOD_TEST_H
#define TRL_EVAL_TRL_PERIOD_TEST_H

#include "store/trl_own_calls.h"
#include "trl.h"

namespace trl::detail {

TRL_OWN_CALL_ATTRS int own_is_time_in_period(const trl_period *period, trl_mibtime *value, uint64_t weekday);

}  // namespace trl::detail

#endif  // TRL_EVAL_TRL_PERIOD_TEST_H
