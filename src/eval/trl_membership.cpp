// The membership question: is a moment inside a named time range? Inside
// means within the absolute window and, when the range has periods, within
// at least one of them. Everything that does not need the table (argument
// checks, clock conversion, building the date-time and preparing the name)
// happens before the lock is taken; under it run only the scan and the tests.
#include <cstring>
#include <ctime>

#include "eval/trl_membership.h"
#include "base/trl_mibtime.h"
#include "base/trl_lock.h"
#include "base/trl_log.h"
#include "eval/trl_period_test.h"
#include "store/trl_period_walk.h"
#include "store/trl_search.h"
#include "trl/records.h"
#include "trl/membership.h"

using namespace trl::detail;

namespace trl::detail {

int answer_of_record(const trl_time_range *tr, trl_mibtime *value, uint64_t weekday) {
    TRL_LOG_DETAIL("[TRL]:match timerange is %s\n", tr->name);

    const uint64_t t = mibtime_key(value);
    if (t < mibtime_key(&tr->start) || t > mibtime_key(&tr->end)) {
        TRL_LOG_DETAIL("[TRL]:Not in absolute time, return %d.\n", TRL_NOT_IN_RANGE);
        return TRL_NOT_IN_RANGE;
    }
    if (tr->periods == nullptr) return TRL_IN_RANGE;
    // Every period test starts by zeroing the date part of the caller's
    // value; doing it once before the walk leaves the same value behind.
    mibtime_clear_date(value);
    // No day outside Monday..Sunday lies in any period.
    if (!valid_weekday(weekday)) return TRL_NOT_IN_RANGE;
    const uint64_t time_of_day = mibtime_key(value);
    const uint32_t day_bit = 1u << (weekday - 1);
    // Days periods laid out as the path that falls through: a list of them
    // then costs one taken branch per period, the step to the next one.
    const trl_period *hit = find_period(tr->periods, [=](const trl_period *p) {
        return __builtin_expect(p->type == TRL_PERIOD_DAYS, 1) ? days_period_holds(p, time_of_day, day_bit)
                                          : in_span(p, time_of_day, weekday);
    });
    return hit != nullptr ? TRL_IN_RANGE : TRL_NOT_IN_RANGE;
}

}  // namespace trl::detail

namespace {

// trl_is_datetime_in_time_range after its null check, with the name prepared.
int datetime_in_time_range(const NameKey &key, trl_mibtime *value, uint64_t weekday) {
    const char *name = key.name;
    // 864 is part of the line's fixed text, not this file's line number.
    TRL_LOG_DETAIL("[TRL]:%s:%d Time range %s.\n", "trl_is_datetime_in_time_range", 864, name);

    // With the switch off when the scan starts, the scan logs nothing: the
    // switch is written by another thread with no ordering against the
    // scan, so reading it once is indistinguishable from reading it at each
    // slot. With it on, each slot line tests it when it is due, so a switch
    // turned off during the scan takes effect from the next slot on.
    const int slot = !detail_debug_on() ? scan_for_name(key)
                                        : scan_for_name(key, [name](int i, const trl_time_range *tr) {
                                              TRL_LOG_DETAIL("[TRL]:Time range: %s, g_time_range[%d]: %s\n", name,
                                                             i, tr->name);
                                          });
    if (slot < 0) {
        TRL_LOG_DETAIL("[TRL]:Time range %s not found, return %d.\n", name, TRL_RANGE_ERROR);
        return TRL_RANGE_ERROR;
    }
    return answer_of_record(g_time_range[slot], value, weekday);
}

}  // namespace

extern "C" int trl_is_time_in_period(const trl_period *period, trl_mibtime *value, uint64_t weekday) {
    mibtime_clear_date(value);
    return period_holds(period, mibtime_key(value), weekday) ? 1 : 0;
}

extern "C" int trl_is_datetime_in_time_range(const char *name, trl_mibtime *value, uint64_t weekday) {
    if (name == nullptr) {
        TRL_LOG_DETAIL("[TRL]:Invalid arg, %p, return %d.\n", static_cast<const void *>(name), TRL_RANGE_ERROR);
        return TRL_RANGE_ERROR;
    }
    return datetime_in_time_range(name_key(name), value, weekday);
}

extern "C" int trl_is_time_in_time_range(const char *name, const time_t *time) {
    // One length count serves both the argument check and the search.
    const NameKey key = name != nullptr ? name_key(name) : NameKey{};
    if (name == nullptr || key.len == 0 || key.len >= TRL_NAME_SIZE || time == nullptr) {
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
        ApplicationLock guard;
        result = datetime_in_time_range(key, &value, weekday);
    }
    TRL_LOG_DETAIL("[TRL]:Is time in time range, return %d.\n", result);
    return result;
}
