// The time-range table, in zero-initialised static storage, and the two
// resets: of the state record's bound-name list and of the table.
#include "store/trl_apply_list.h"
#include "store/trl_period_pool.h"
#include "trl/records.h"
#include "trl/store.h"

trl_time_range *g_time_range[TRL_TIME_RANGE_MAX];

extern "C" void trl_lib_init(void) { trl::detail::apply_list_make_empty(&g_trl_top.apply_list); }

// Forgets every record without freeing it: the caller owns what was there.
// The freed period records the store kept for reuse go back to the allocator.
extern "C" void trl_time_range_init(void) {
    for (auto &slot : g_time_range) slot = nullptr;
    trl::detail::period_pool_empty();
}
