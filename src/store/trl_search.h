// The one name search of the table: slots in order, null slots skipped,
// first equal name wins. Shared by the table, the periods and the
// membership test.
#ifndef TRL_STORE_TRL_SEARCH_H
#define TRL_STORE_TRL_SEARCH_H

#include "trl.h"

namespace trl::detail {

// Slot number of `name`, or -1 (also for a null name).
int find_time_range_slot(const char *name);

inline trl_time_range *find_time_range(const char *name) {
    const int slot = find_time_range_slot(name);
    return slot < 0 ? nullptr : g_time_range[slot];
}

}  // namespace trl::detail

#endif  // TRL_STORE_TRL_SEARCH_H
