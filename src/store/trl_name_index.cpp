// The side table of the name search: one entry per slot of g_time_range,
// kept by the store's own create, delete and reset.
#include "store/trl_name_index.h"

#include "store/trl_search.h"

namespace trl::detail {

alignas(64) NameIndexEntry name_index[TRL_TIME_RANGE_MAX];

void name_index_set(int slot, const trl_time_range *tr) {
    name_index[slot].record = tr;
    name_index[slot].summary = name_key(tr->name).summary;
}

void name_index_clear(int slot) { name_index[slot] = NameIndexEntry{}; }

void name_index_clear_all() {
    for (auto &entry : name_index) entry = NameIndexEntry{};
}

}  // namespace trl::detail
