// The store operations as the library itself calls them: with the library
// lock held, which debug builds check, and through the hidden aliases of the
// exported functions. The exported trl_* functions do the same work without
// the check, because an application that calls them
// directly may keep the table still by other means (the show output, for
// one, walks it without the lock on the loop thread).
#ifndef TRL_STORE_TRL_STORE_H
#define TRL_STORE_TRL_STORE_H

#include "base/trl_lock.h"
#include "store/trl_own_calls.h"
#include "trl/records.h"
#include "trl/store.h"

namespace trl::detail::under_lock {

inline int create_time_range(const char *name, const trl_mibtime *start, const trl_mibtime *end) {
    assert_library_lock_held();
    return own_create_time_range(name, start, end);
}

inline int del_time_range(const char *name) {
    assert_library_lock_held();
    return own_del_time_range(name);
}

inline trl_period *create_period(const char *name, trl_period *request, int32_t *code_out) {
    assert_library_lock_held();
    return own_create_period(name, request, code_out);
}

inline int del_period(const char *name, uint64_t index, uint32_t type, uint32_t weekdays, uint32_t end_day,
                      trl_mibtime *start, const trl_mibtime *end) {
    assert_library_lock_held();
    return own_del_period(name, index, type, weekdays, end_day, start, end);
}

inline trl_apply_info *lookup_apply_info(const char *name) {
    assert_library_lock_held();
    return own_lookup_apply_info(name, &g_trl_top.apply_list);
}

inline trl_apply_info *add_apply_info(const char *name) {
    assert_library_lock_held();
    return own_add_apply_info(name, &g_trl_top.apply_list);
}

inline void del_apply_info(trl_apply_info *entry) {
    assert_library_lock_held();
    own_del_apply_info(entry);
}

inline void apply_info_walk_through(trl_apply_info_walk_fn fn, void *arg) {
    assert_library_lock_held();
    own_apply_info_walk_through(&g_trl_top.apply_list, fn, arg);
}

// resend_count stays the number of flagged entries of the apply list: these
// two are the only changes of a flag besides freeing an entry, and each
// checks the count afterwards in debug builds.
// Flags an entry for resend; an entry already flagged is counted once.
void mark_resend(trl_apply_info *entry);
// Clears the flag of an entry whose bind went out again.
void resend_sent(trl_apply_info *entry);

}  // namespace trl::detail::under_lock

namespace trl::detail {

// Debug builds: asserts that resend_count equals the number of flagged
// entries of the apply list. Nothing in release builds.
void check_resend_count();

}  // namespace trl::detail

#endif  // TRL_STORE_TRL_STORE_H
