// The memory counter kinds of g_trl_top.mem_count, listed once in index
// order: X(KIND) stands for TRL_MTYPE_KIND. The list gives the names the
// statistics print, and is checked against the public indexes.
#ifndef TRL_BASE_TRL_COUNTER_KINDS_H
#define TRL_BASE_TRL_COUNTER_KINDS_H

#include <cstddef>

#include "trl/records.h"

#define TRL_COUNTER_KINDS(X) X(FIRST) X(TIME_RANGE) X(PERIOD) X(APPLY_INFO) X(OTHER) X(LAST)

namespace trl::detail {

#define TRL_COUNTER_KIND_NAME(kind) "TRL_MTYPE_" #kind,
constexpr const char *kCounterName[] = {TRL_COUNTER_KINDS(TRL_COUNTER_KIND_NAME)};
#undef TRL_COUNTER_KIND_NAME

#define TRL_COUNTER_KIND_INDEX(kind) TRL_MTYPE_##kind,
constexpr int kCounterIndex[] = {TRL_COUNTER_KINDS(TRL_COUNTER_KIND_INDEX)};
#undef TRL_COUNTER_KIND_INDEX

constexpr bool counter_kinds_in_index_order() {
    for (size_t i = 0; i < sizeof kCounterIndex / sizeof kCounterIndex[0]; ++i)
        if (kCounterIndex[i] != static_cast<int>(i)) return false;
    return true;
}
static_assert(sizeof kCounterName / sizeof kCounterName[0] == TRL_MTYPE_COUNT, "one name per counter");
static_assert(counter_kinds_in_index_order(), "the list follows the counter indexes");

}  // namespace trl::detail

#endif  // TRL_BASE_TRL_COUNTER_KINDS_H
