// The period test, the one predicate of "is this moment in this period":
// inline for the membership walk and the next-change search, and behind
// trl_is_time_in_period for applications.
#ifndef TRL_EVAL_TRL_PERIOD_TEST_H
#define TRL_EVAL_TRL_PERIOD_TEST_H

#include <cstdint>

#include "base/trl_mibtime.h"
#include "trl/records.h"

namespace trl::detail {

constexpr uint32_t kWeekMask = 0x7f;

inline bool valid_weekday(uint64_t day) { return day >= 1 && day <= 7; }

// Start day of a span: the lowest of Monday..Sunday in the mask, else Monday.
inline uint64_t span_start_day(uint32_t weekdays) {
    const uint32_t days = weekdays & kWeekMask;
    if (days == 0) return 1;
    uint64_t day = 1;
    for (uint32_t m = days; (m & 1u) == 0; m >>= 1) ++day;
    return day;
}

inline bool in_span(const trl_period *period, uint64_t t, uint64_t w) {
    const uint64_t s = span_start_day(period->weekdays);
    const uint64_t e = period->end_day;
    if (e >= s) {
        if (w < s || w > e) return false;
    } else if (w < s && w > e) {  // wraps past Sunday
        return false;
    }
    if (w == s && t < mibtime_key(&period->start)) return false;
    if (w == e) return t <= mibtime_key(&period->end);
    return true;
}

// A days period on a moment whose date part is already zero, given as its
// comparison key, on the day whose mask bit is given. Without branches:
// which of the three tests fails varies from period to period, and a
// mispredicted branch costs more than the tests.
inline bool days_period_holds(const trl_period *period, uint64_t t, uint32_t day_bit) {
    const unsigned on_day = (period->weekdays & day_bit) != 0 ? 1u : 0u;
    const unsigned from_start = t >= mibtime_key(&period->start) ? 1u : 0u;
    const unsigned to_end = t <= mibtime_key(&period->end) ? 1u : 0u;
    return (on_day & from_start & to_end) != 0;
}

// The period test on a moment whose date part is already zero, given as its
// comparison key, on a weekday of 1..7.
inline bool in_valid_day_period(const trl_period *period, uint64_t t, uint64_t weekday) {
    if (period->type == TRL_PERIOD_DAYS) return days_period_holds(period, t, 1u << (weekday - 1));
    return in_span(period, t, weekday);
}

// The period test on a time of day (date part zero) as its comparison key,
// on any weekday: none outside Monday..Sunday lies in any period.
inline bool period_holds(const trl_period *period, uint64_t time_of_day, uint64_t weekday) {
    return valid_weekday(weekday) && in_valid_day_period(period, time_of_day, weekday);
}

}  // namespace trl::detail

#endif  // TRL_EVAL_TRL_PERIOD_TEST_H
