// The bound-name list is circular with a head of its own type
// (trl_apply_list). The head is only ever compared as a sentinel pointer and
// written through its own type, never read through a trl_apply_info pointer.
#ifndef TRL_STORE_TRL_APPLY_LIST_H
#define TRL_STORE_TRL_APPLY_LIST_H

#include "trl/records.h"

namespace trl::detail {

// The value the entries' links carry where they lead to the head.
inline trl_apply_info *apply_sentinel(trl_apply_list *head) { return reinterpret_cast<trl_apply_info *>(head); }

inline bool apply_is_head(const trl_apply_info *node, trl_apply_list *head) { return node == apply_sentinel(head); }

inline void apply_list_make_empty(trl_apply_list *head) {
    head->next = apply_sentinel(head);
    head->prev = apply_sentinel(head);
}

inline bool apply_list_empty(trl_apply_list *head) { return apply_is_head(head->next, head); }

inline void apply_set_next(trl_apply_list *head, trl_apply_info *node, trl_apply_info *to) {
    if (apply_is_head(node, head))
        head->next = to;
    else
        node->next = to;
}

inline void apply_set_prev(trl_apply_list *head, trl_apply_info *node, trl_apply_info *to) {
    if (apply_is_head(node, head))
        head->prev = to;
    else
        node->prev = to;
}

inline void apply_append(trl_apply_list *head, trl_apply_info *entry) {
    trl_apply_info *last = head->prev;
    entry->next = apply_sentinel(head);
    entry->prev = last;
    apply_set_next(head, last, entry);
    head->prev = entry;
}

inline void apply_unlink(trl_apply_list *head, trl_apply_info *entry) {
    apply_set_next(head, entry->prev, entry->next);
    apply_set_prev(head, entry->next, entry->prev);
    entry->next = nullptr;
    entry->prev = nullptr;
}

}  // namespace trl::detail

#endif  // TRL_STORE_TRL_APPLY_LIST_H
