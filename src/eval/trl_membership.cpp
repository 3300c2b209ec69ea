// The membership question: is a moment inside a named time range? Inside
// means within the absolute window and, when the range has periods, within
// at least one of them.
#include <cstring>
#include <ctime>

#include "eval/trl_mibtime.h"
#include "store/trl_lock.h"
#include "store/trl_log.h"
#include "store/trl_name.h"
#include "trl.h"

using namespace trl::detail;

namespace {

constexpr uint32_t kWeekMask = 0x7f;

bool valid_weekday(uint64_t day) { return day >= 1 && day <= 7; }

// Start day of a span: the lowest of Monday..Sunday in the mask, else Monday.
uint64_t span_start_day(uint32_t weekdays) {
    const uint32_t days = weekdays & kWeekMask;
    if (days == 0) return 1;
    uint64_t day = 1;
    for (uint32_t m = days; (m & 1u) == 0; m >>= 1) ++day;
    return day;
}

bool in_span(const trl_period *period, const trl_mibtime *t, uint64_t w) {
    const uint64_t s = span_start_day(period->weekdays);
    const uint64_t e = period->end_day;
    if (e >= s) {
        if (w < s || w > e) return false;
    } else if (w < s && w > e) {  // wraps past Sunday
        return false;
    }
    if (w == s && mibtime_cmp(t, &period->start) < 0) return false;
    if (w == e) return mibtime_cmp(t, &period->end) <= 0;
    return true;
}

}  // namespace

extern "C" int trl_is_time_in_period(const trl_period *period, trl_mibtime *value, uint64_t weekday) {
    mibtime_clear_date(value);
    // No day outside Monday..Sunday lies in any period.
    if (!valid_weekday(weekday)) return 0;
    if (period->type == TRL_PERIOD_DAYS) {
        if ((period->weekdays & (1u << (weekday - 1))) == 0) return 0;
        return mibtime_cmp(value, &period->start) >= 0 && mibtime_cmp(value, &period->end) <= 0;
    }
    return in_span(period, value, weekday) ? 1 : 0;
}

extern "C" int trl_is_datetime_in_time_range(const char *name, trl_mibtime *value, uint64_t weekday) {
    if (name == nullptr) {
        TRL_LOG_DETAIL("[TRL]:Invalid arg, %p, return %d.\n", static_cast<const void *>(name), TRL_RANGE_ERROR);
        return TRL_RANGE_ERROR;
    }
    TRL_LOG_DETAIL("[TRL]:%s:%d Time range %s.\n", "trl_is_datetime_in_time_range", 864, name);

    const trl_time_range *tr = nullptr;
    for (int i = 0; i < TRL_TIME_RANGE_MAX && tr == nullptr; ++i) {
        const trl_time_range *slot = g_time_range[i];
        if (slot == nullptr) continue;
        TRL_LOG_DETAIL("[TRL]:Time range: %s, g_time_range[%d]: %s\n", name, i, slot->name);
        if (std::strcmp(slot->name, name) == 0) tr = slot;
    }
    if (tr == nullptr) {
        TRL_LOG_DETAIL("[TRL]:Time range %s not found, return %d.\n", name, TRL_RANGE_ERROR);
        return TRL_RANGE_ERROR;
    }
    TRL_LOG_DETAIL("[TRL]:match timerange is %s\n", tr->name);

    if (mibtime_cmp(value, &tr->start) < 0 || mibtime_cmp(value, &tr->end) > 0) {
        TRL_LOG_DETAIL("[TRL]:Not in absolute time, return %d.\n", TRL_NOT_IN_RANGE);
        return TRL_NOT_IN_RANGE;
    }
    if (tr->periods == nullptr) return TRL_IN_RANGE;
    for (const trl_period *p = tr->periods; p != nullptr; p = p->next)
        if (trl_is_time_in_period(p, value, weekday) == 1) return TRL_IN_RANGE;
    return TRL_NOT_IN_RANGE;
}

extern "C" int trl_is_time_in_time_range(const char *name, const time_t *time) {
    if (!name_fits(name) || time == nullptr) {
        TRL_LOG_DETAIL("[TRL]:Invalid arg, %p(%s), %p, return %d.\n", static_cast<const void *>(name),
                       name ? name : "", static_cast<const void *>(time), TRL_RANGE_ERROR);
        return TRL_RANGE_ERROR;
    }
    tzset();
    struct tm local;
    std::memset(&local, 0, sizeof local);
    if (localtime_r(time, &local) == nullptr) {
        // No calendar fields to test: the time itself is the invalid argument.
        TRL_LOG_DETAIL("[TRL]:Invalid arg, %p(%s), %p, return %d.\n", static_cast<const void *>(name), name,
                       static_cast<const void *>(time), TRL_RANGE_ERROR);
        return TRL_RANGE_ERROR;
    }
    // The year in long first: tm_year may lie near INT_MAX for far times.
    TRL_LOG_DETAIL("[TRL]:trl_is_time_in_time_range time is %d-%d-%d %d:%d:%d\n",
                   static_cast<int>(static_cast<long>(local.tm_year) + 1900),
                   local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);

    trl_mibtime value;
    mibtime_from_tm(&value, &local);
    const uint64_t weekday = local.tm_wday == 0 ? 7 : static_cast<uint64_t>(local.tm_wday);

    int result;
    {
        LibraryLock guard;
        result = trl_is_datetime_in_time_range(name, &value, weekday);
    }
    TRL_LOG_DETAIL("[TRL]:Is time in time range, return %d.\n", result);
    return result;
}
