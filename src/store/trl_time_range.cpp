// The time-range table: create or update, set, look up, delete and walk the
// records of g_time_range. Nothing here locks: the library's own callers
// hold the library lock (see trl_store.h).
#include <cstring>

#include "base/trl_mibtime.h"
#include "base/trl_alloc.h"
#include "base/trl_log.h"
#include "base/trl_name.h"
#include "store/trl_own_calls.h"
#include "store/trl_search.h"
#include "trl/records.h"
#include "trl/store.h"

using namespace trl::detail;

// Updates a known name's times in place, leaving its periods and count alone, or puts a new record
// in the lowest free slot. The table counts as full only after the whole pass finds no match, so
// an existing range can still be updated when no slot is free.
extern "C" int trl_create_time_range(const char *name, const trl_mibtime *start, const trl_mibtime *end) {
    // A longer name is refused rather than cut: a cut name could collide
    // with another time range.
    if (!name_fits(name)) {
        TRL_LOG_DETAIL("[TRL]:Invalid arg %p.\n", static_cast<const void *>(name));
        return TRL_ERR_INVALID;
    }
    // One full pass: an existing name is found wherever it lies, even past
    // the first free slot.
    const NameKey key = name_key(name);
    // Only the first null slot is kept. With slots 0 and 1 taken, slot 2 null and the name in slot
    // 5, this becomes 2, the pass goes on, slot 5 is updated and slot 2 stays null.
    int free_slot = -1;
    for (int i = 0; i < TRL_TIME_RANGE_MAX; ++i) {
        trl_time_range *tr = g_time_range[i];
        if (tr == nullptr) {
            if (free_slot < 0) free_slot = i;
            continue;
        }
        if (name_matches(tr, key)) {
            TRL_LOG_DETAIL("[TRL]:Time range %s exists(%d), updating.\n", name, i);
            mibtime_copy(&tr->start, start);
            mibtime_copy(&tr->end, end);
            return TRL_OK;
        }
    }
    if (free_slot < 0) {
        TRL_LOG_DETAIL("[TRL]:Time range table full, can't create time range %s.\n", name);
        return TRL_ERR_FULL;
    }
    // Allocated before the table or the record count changes, so a failure here leaves both as
    // they were.
    auto *tr = static_cast<trl_time_range *>(alloc_zeroed(sizeof(trl_time_range)));
    if (tr == nullptr) {
        TRL_LOG_DETAIL("[TRL]:Failed to create time range %s.\n", name);
        return TRL_ERR_NOMEM;
    }
    g_time_range[free_slot] = tr;
    count_up(TRL_MTYPE_TIME_RANGE);
    name_store(tr->name, name);
    tr->periods = nullptr;
    tr->period_count = 0;
    mibtime_copy(&tr->start, start);
    mibtime_copy(&tr->end, end);
    return TRL_OK;
}
int trl::detail::own_create_time_range(const char *, const trl_mibtime *, const trl_mibtime *)
    TRL_OWN_ALIAS_OF(trl_create_time_range);

extern "C" int trl_time_range_set(const char *name, const trl_mibtime *start, const trl_mibtime *end) {
    // A null name finds no slot, so it ends as not found here, where create and delete answer
    // invalid; the log line below therefore has to allow for null.
    trl_time_range *tr = find_time_range(name);
    if (tr == nullptr) {
        TRL_LOG_DETAIL("[TRL]:Time range %s not found.\n", name ? name : "");
        return TRL_ERR_NOT_FOUND;
    }
    mibtime_copy(&tr->start, start);
    mibtime_copy(&tr->end, end);
    return TRL_OK;
}

extern "C" trl_time_range *trl_lookup_time_range(const char *name) { return find_time_range(name); }

extern "C" int trl_del_time_range(const char *name) {
    if (name == nullptr) {
        TRL_LOG_DETAIL("[TRL]:Invalid arg %p.\n", static_cast<const void *>(name));
        return TRL_ERR_INVALID;
    }
    const int slot = find_time_range_slot(name);
    if (slot < 0) {
        TRL_LOG_DETAIL("[TRL]:Time range %s not found\n", name);
        return TRL_ERR_NOT_FOUND;
    }
    trl_time_range *tr = g_time_range[slot];
    // The chain's head is read from the record, so the periods go before the record is released.
    own_del_period_chain(tr->periods);
    count_down(TRL_MTYPE_TIME_RANGE);
    release(tr);
    // A slot remembered by an open SameNameRun now fails its pointer comparison, so the freed
    // record's name is not read.
    g_time_range[slot] = nullptr;
    return TRL_OK;
}
int trl::detail::own_del_time_range(const char *) TRL_OWN_ALIAS_OF(trl_del_time_range);

extern "C" void trl_time_range_walk_through(trl_time_range_walk_fn fn, void *arg) {
    if (fn == nullptr) {
        TRL_LOG_DETAIL("[TRL]:Time range walk, callback function NULL.\n");
        return;
    }
    // The record is not touched after fn returns, so the callback may delete the one it was given.
    // A nonzero result ends the walk and is only logged, not returned to the caller.
    for (trl_time_range *tr : g_time_range) {
        if (tr == nullptr) continue;
        const int rc = fn(tr, arg);
        if (rc != 0) {
            TRL_LOG_DETAIL("[TRL]:Time range walk, operation returned %d.\n", rc);
            return;
        }
    }
}
