/* trl diagnostics: the debug file and the show output. Part of trl.h. */
#ifndef TRL_DIAG_H
#define TRL_DIAG_H

#include "records.h"
#include "zt_log.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Diagnostics ---------------------------------------------------------- */

/* Appends one formatted line to $TMPDIR/tr/debug/<pid>, capped at 1 MiB. */
TRL_API void tr_debug_msg(const char *format, ...) ZT_PRINTF_LIKE(1, 2);

TRL_API void trl_show_time_range(void);
TRL_API void trl_show_stat(void);
TRL_API int trl_show_designed_time_range(trl_time_range *time_range, void *arg);
TRL_API int trl_show_period(trl_period *period, void *arg);

#ifdef __cplusplus
}
#endif

#endif /* TRL_DIAG_H */
