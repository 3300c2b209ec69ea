/* trl store: the time-range table, the periods and the bound-name registry.
 * None of these calls locks. Part of trl.h. */
#ifndef TRL_STORE_H
#define TRL_STORE_H

#include "records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Initialisation, lower level ----------------------------------------- */

TRL_API void trl_lib_init(void);
TRL_API void trl_time_range_init(void);

/* ---- Time-range table (caller holds g_trl_top.lock) ----------------------- */

typedef int (*trl_time_range_walk_fn)(trl_time_range *time_range, void *arg);

TRL_API int trl_create_time_range(const char *name, const trl_mibtime *start, const trl_mibtime *end);
TRL_API int trl_time_range_set(const char *name, const trl_mibtime *start, const trl_mibtime *end);
TRL_API trl_time_range *trl_lookup_time_range(const char *name);
TRL_API int trl_del_time_range(const char *name);
TRL_API void trl_time_range_walk_through(trl_time_range_walk_fn fn, void *arg);

/* ---- Periods (caller holds g_trl_top.lock) -------------------------------- */

typedef int (*trl_period_walk_fn)(trl_period *period, void *arg);

TRL_API trl_period *trl_create_period(const char *name, trl_period *request, int32_t *code_out);
TRL_API int trl_del_period(const char *name, uint64_t index, uint32_t type, uint32_t weekdays,
                           uint32_t end_day, trl_mibtime *start, const trl_mibtime *end);
TRL_API int trl_del_period_chain(trl_period *first);
TRL_API void trl_period_walk_through(trl_time_range *time_range, trl_period_walk_fn fn, void *arg);

/* ---- Apply-info registry (caller holds g_trl_top.lock) -------------------- */

typedef int (*trl_apply_info_walk_fn)(trl_apply_info *entry, void *arg);

TRL_API trl_apply_info *trl_lookup_apply_info(const char *name, trl_apply_list *head);
/* NULL when out of memory, or for a null, empty or over-long (33+) name. */
TRL_API trl_apply_info *trl_add_apply_info(const char *name, trl_apply_list *head);
/* For entries of g_trl_top.apply_list, the one list of bound names. */
TRL_API void trl_del_apply_info(trl_apply_info *entry);
TRL_API void trl_clear_apply_info(trl_apply_list *head);
TRL_API void trl_apply_info_walk_through(trl_apply_list *head, trl_apply_info_walk_fn fn, void *arg);

#ifdef __cplusplus
}
#endif

#endif /* TRL_STORE_H */
