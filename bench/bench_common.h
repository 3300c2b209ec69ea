// Shared pieces of the benchmarks: the moment every question asks about, the
// names and periods of the benchmark tables, and date-time builders.
#ifndef TRL_BENCH_BENCH_COMMON_H
#define TRL_BENCH_BENCH_COMMON_H

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "support/mibtime_build.h"
#include "support/zone_guard.h"
#include "trl.h"

namespace trl_bench {

// Holds the library lock, as an application that walks the exported table
// would: the lock is g_trl_top.lock, a recursive mutex.
class TableLock {
public:
    TableLock() { pthread_mutex_lock(&g_trl_top.lock); }
    ~TableLock() { pthread_mutex_unlock(&g_trl_top.lock); }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;
};

// Wednesday 23 December 2026, 12:00:00 UTC.
constexpr time_t kQuestionTime = 1798027200;

// 24 characters shared by every name of the benchmark table.
constexpr const char *kSharedPrefix = "benchmark-shared-prefix-";

// Name of slot `slot` in the benchmark table (the shared prefix and three
// digits); slot 500 names a time range that is in no slot.
inline void table_name(char (&out)[TRL_NAME_SIZE], int slot) {
    std::snprintf(out, sizeof out, "%s%03d", kSharedPrefix, slot);
}

using trl::test::mibtime;

// A window wide enough for every question.
inline trl_mibtime window_start() { return mibtime(1970, 1, 1, 0, 0); }
inline trl_mibtime window_end() { return mibtime(2100, 12, 31, 23, 59); }

// The local hour of the question moment, in whatever zone the run uses.
inline unsigned question_local_hour() {
    const time_t moment = kQuestionTime;
    struct tm local {};
    localtime_r(&moment, &local);
    return static_cast<unsigned>(local.tm_hour);
}

// Period k (0..99) of a list that never contains the question moment: every
// day of the week, inside one hour other than the moment's local hour, so
// each test gets past the weekday and compares times. All 100 differ.
inline trl_period missing_period(int k, unsigned local_hour) {
    trl_period p{};
    p.type = TRL_PERIOD_DAYS;
    p.weekdays = 0x7f;
    p.end_day = 7;
    const unsigned hour = (local_hour + 1u + static_cast<unsigned>(k % 23)) % 24u;
    p.start = mibtime(0, 0, 0, hour, static_cast<unsigned>(k / 23));
    p.end = mibtime(0, 0, 0, hour, 59);
    return p;
}

// A period that contains every moment of every day.
inline trl_period whole_day_period() {
    trl_period p{};
    p.type = TRL_PERIOD_DAYS;
    p.weekdays = 0x7f;
    p.end_day = 7;
    p.start = mibtime(0, 0, 0, 0, 0);
    p.end = mibtime(0, 0, 0, 23, 59);
    return p;
}

// The cases with TZ set to a POSIX rule: the C library then converts
// without reading a zone file, the floor drops to tens of nanoseconds, and
// what the library adds stands out. A case sets it for its whole life
// (table included, whose periods follow the local hour) with ZoneGuard.
constexpr const char *kTzRule = "CET-1CEST,M3.5.0,M10.5.0/3";

}  // namespace trl_bench

#endif  // TRL_BENCH_BENCH_COMMON_H
