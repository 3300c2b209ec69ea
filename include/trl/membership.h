/* trl membership and next change: the time-range question, the next change,
 * the calendar helpers and the lower-level membership test. Part of trl.h. */
#ifndef TRL_MEMBERSHIP_H
#define TRL_MEMBERSHIP_H

#include "records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Membership answers of the time-range questions and of the watches. */
enum { TRL_IN_RANGE = 0, TRL_NOT_IN_RANGE = 1, TRL_RANGE_ERROR = 2 };

/* Is the moment *time inside the range? 0 inside, 1 outside, 2 invalid
 * argument or unknown name. Answered from the local copy, to the minute
 * (seconds do not count). Takes the library lock. */
TRL_API int trl_is_time_in_time_range(const char *name, const time_t *time);

/* The first moment after `from` at which trl_is_time_in_time_range(name, ...)
 * answers otherwise than at `from`: *when gets that second and *answer_after
 * the answer from then on (0 inside, 1 outside). Returns 0 when there is such
 * a moment, 1 when the answer never changes, 2 for a null argument, a name of
 * 33 characters or more, a name not in the table, or a `from` whose local time
 * lies outside years 0..65535. *when and *answer_after are written only on 0.
 * Takes the lock. */
TRL_API int trl_next_time_range_change(const char *name, time_t from, time_t *when, int *answer_after);

/* ---- Calendar helpers ----------------------------------------------------- */

/* 0 Sunday, 1 Monday ... 6 Saturday. */
TRL_API uint64_t trl_get_weekday(uint64_t year, uint64_t month, uint64_t day);
/* Display text of a weekday mask: masks 127, 96 and 31 replace `text` with
 * "Daily ", "Weekend " or "Weekdays "; any other mask appends the names of
 * its days 1..7. `text` needs room for its present text plus 58 bytes. */
TRL_API void trl_get_week_str(uint32_t mask, char *text);
/* Both need 29 bytes of room and return `text`. */
TRL_API char *trl_time2str_no_sec(const trl_mibtime *value, char *text);
TRL_API char *trl_mibtime2str_no_sec(const trl_mibtime *value, char *text);

/* ---- Membership test, lower level ---------------------------------------- */

/* No lock; zeroes the date part of *value when it reaches the periods. */
TRL_API int trl_is_datetime_in_time_range(const char *name, trl_mibtime *value, uint64_t weekday);
/* 1 inside, 0 outside; zeroes the date part of *value first. */
TRL_API int trl_is_time_in_period(const trl_period *period, trl_mibtime *value, uint64_t weekday);

#ifdef __cplusplus
}
#endif

#endif /* TRL_MEMBERSHIP_H */
