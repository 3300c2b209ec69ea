// The library's own calls of its exported store functions. Each exported
// function has a hidden alias, defined beside it, that the library calls
// instead: a direct call that needs no PLT entry and cannot be interposed,
// to the very same code an application reaches by the exported name.
#ifndef TRL_STORE_TRL_OWN_CALLS_H
#define TRL_STORE_TRL_OWN_CALLS_H

#include "trl/records.h"
#include "trl/store.h"

// Declares (in a header) or, after the exported function's definition in
// its own file, defines the hidden alias `own` of the exported `exported`.
#define TRL_OWN_CALL_ATTRS __attribute__((visibility("hidden")))
#define TRL_OWN_ALIAS_OF(exported) __attribute__((visibility("hidden"), alias(#exported)))

namespace trl::detail {

TRL_OWN_CALL_ATTRS int own_create_time_range(const char *name, const trl_mibtime *start, const trl_mibtime *end);
TRL_OWN_CALL_ATTRS int own_del_time_range(const char *name);
TRL_OWN_CALL_ATTRS trl_period *own_create_period(const char *name, trl_period *request, int32_t *code_out);
TRL_OWN_CALL_ATTRS int own_del_period(const char *name, uint64_t index, uint32_t type, uint32_t weekdays,
                                      uint32_t end_day, trl_mibtime *start, const trl_mibtime *end);
TRL_OWN_CALL_ATTRS int own_del_period_chain(trl_period *first);
TRL_OWN_CALL_ATTRS trl_apply_info *own_lookup_apply_info(const char *name, trl_apply_list *head);
TRL_OWN_CALL_ATTRS trl_apply_info *own_add_apply_info(const char *name, trl_apply_list *head);
TRL_OWN_CALL_ATTRS void own_del_apply_info(trl_apply_info *entry);
TRL_OWN_CALL_ATTRS void own_apply_info_walk_through(trl_apply_list *head, trl_apply_info_walk_fn fn, void *arg);

}  // namespace trl::detail

#endif  // TRL_STORE_TRL_OWN_CALLS_H
