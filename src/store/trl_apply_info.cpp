// The registry of bound names: one reference-counted entry per name in the
// circular list g_trl_top.apply_list, oldest first. Nothing here locks: the
// library's own callers hold the library lock (see trl_store.h).
#include <cassert>
#include <cstring>

#include "base/trl_alloc.h"
#include "store/trl_apply_list.h"
#include "base/trl_log.h"
#include "base/trl_name.h"
#include "store/trl_store.h"
#include "trl/records.h"
#include "trl/store.h"

using namespace trl::detail;

namespace {

void drop_binding(trl_apply_list *head, trl_apply_info *entry) {
    --entry->refcnt;
    if (entry->refcnt <= 0) {
        // A flagged entry takes its pending resend with it, so resend_count
        // stays the number of flagged entries.
        if (entry->need_resend != 0) --g_trl_top.resend_count;
        apply_unlink(head, entry);
        count_down(TRL_MTYPE_APPLY_INFO);
        release(entry);
        check_resend_count();
        return;
    }
    TRL_LOG_DETAIL("[TRL]:%s still refered %d.\n", entry->name, static_cast<int>(entry->refcnt));
}

}  // namespace

namespace trl::detail {

void check_resend_count() {
#ifndef NDEBUG
    trl_apply_list *head = &g_trl_top.apply_list;
    uint32_t flagged = 0;
    for (const trl_apply_info *e = head->next; !apply_is_head(e, head); e = e->next)
        if (e->need_resend != 0) ++flagged;
    assert(g_trl_top.resend_count == flagged && "resend_count must equal the flagged entries");
#endif
}

void under_lock::mark_resend(trl_apply_info *entry) {
    assert_library_lock_held();
    if (entry->need_resend != 0) return;
    entry->need_resend = 1;
    ++g_trl_top.resend_count;
    check_resend_count();
}

void under_lock::resend_sent(trl_apply_info *entry) {
    assert_library_lock_held();
    if (entry->need_resend == 0) return;
    entry->need_resend = 0;
    --g_trl_top.resend_count;
    check_resend_count();
}

}  // namespace trl::detail

extern "C" trl_apply_info *trl_lookup_apply_info(const char *name, trl_apply_list *head) {
    if (name == nullptr) return nullptr;
    for (trl_apply_info *e = head->next; !apply_is_head(e, head); e = e->next)
        if (std::strcmp(e->name, name) == 0) return e;
    return nullptr;
}
trl_apply_info *trl::detail::own_lookup_apply_info(const char *, trl_apply_list *)
    TRL_OWN_ALIAS_OF(trl_lookup_apply_info);

extern "C" trl_apply_info *trl_add_apply_info(const char *name, trl_apply_list *head) {
    // A name that does not fit the field is never bound (nor cut, which
    // could merge two names).
    if (!name_fits(name)) return nullptr;
    trl_apply_info *e = own_lookup_apply_info(name, head);
    if (e != nullptr) {
        ++e->refcnt;
        TRL_LOG_DETAIL("[TRL]:Apply info %s exists, refcnt %d.\n", name, static_cast<int>(e->refcnt));
        return e;
    }
    e = static_cast<trl_apply_info *>(alloc_zeroed(sizeof(trl_apply_info)));
    if (e == nullptr) {
        TRL_LOG_DETAIL("[TRL]:Failed to create apply info for %s.\n", name);
        return nullptr;
    }
    count_up(TRL_MTYPE_APPLY_INFO);
    name_store(e->name, name);
    apply_append(head, e);
    e->refcnt = 1;
    e->need_resend = 0;
    return e;
}
trl_apply_info *trl::detail::own_add_apply_info(const char *, trl_apply_list *) TRL_OWN_ALIAS_OF(trl_add_apply_info);

// Entries always belong to g_trl_top.apply_list, the one list of bound names.
extern "C" void trl_del_apply_info(trl_apply_info *entry) { drop_binding(&g_trl_top.apply_list, entry); }
void trl::detail::own_del_apply_info(trl_apply_info *) TRL_OWN_ALIAS_OF(trl_del_apply_info);

extern "C" void trl_clear_apply_info(trl_apply_list *head) {
    trl_apply_info *e = head->next;
    while (!apply_is_head(e, head)) {
        trl_apply_info *next = e->next;
        drop_binding(head, e);
        e = next;
    }
}

extern "C" void trl_apply_info_walk_through(trl_apply_list *head, trl_apply_info_walk_fn fn, void *arg) {
    if (fn == nullptr) {
        TRL_LOG_DETAIL("[TRL]:Callback function NULL.\n");
        return;
    }
    for (trl_apply_info *e = head->next; !apply_is_head(e, head); e = e->next) {
        const int rc = fn(e, arg);
        if (rc != 0) {
            TRL_LOG_DETAIL("[TRL]:operation returned %d.\n", rc);
            return;
        }
    }
}
void trl::detail::own_apply_info_walk_through(trl_apply_list *, trl_apply_info_walk_fn, void *)
    TRL_OWN_ALIAS_OF(trl_apply_info_walk_through);
