// Store set-up for the benchmarks: the library lock as start-up makes it
// (recursive), and the tables the cases ask about, built and torn down
// through the store's own operations under the lock.
#ifndef TRL_BENCH_BENCH_STORE_H
#define TRL_BENCH_BENCH_STORE_H

#include <pthread.h>

#include "bench_common.h"
#include "store/trl_lock.h"
#include "trl.h"

namespace trl_bench {

// Once per process: the recursive lock and empty lists, as trl_init leaves
// them, without a client.
inline void library_ready() {
    static const bool ready = [] {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&g_trl_top.lock, &attr);
        pthread_mutexattr_destroy(&attr);
        trl_lib_init();
        return true;
    }();
    (void)ready;
}

// Deletes every time range (and with it every period).
inline void table_clear() {
    library_ready();
    trl::detail::LibraryLock guard;
    for (trl_time_range *tr : g_time_range)
        if (tr != nullptr) trl_del_time_range(tr->name);
}

// The table of the question cases: 500 names sharing a 24-character prefix;
// slot 0 has one period that contains every moment, slot 499 has 100 periods
// that all miss the question moment. False if the store refused anything.
inline bool build_question_table() {
    table_clear();
    trl::detail::LibraryLock guard;
    const trl_mibtime start = window_start(), end = window_end();
    char name[TRL_NAME_SIZE];
    for (int slot = 0; slot < TRL_TIME_RANGE_MAX; ++slot) {
        table_name(name, slot);
        if (trl_create_time_range(name, &start, &end) != 0) return false;
    }
    int32_t code = 0;
    table_name(name, 0);
    trl_period whole = whole_day_period();
    if (trl_create_period(name, &whole, &code) == nullptr) return false;
    table_name(name, TRL_TIME_RANGE_MAX - 1);
    const unsigned hour = question_local_hour();
    for (int k = 0; k < TRL_PERIOD_MAX; ++k) {
        trl_period p = missing_period(k, hour);
        if (trl_create_period(name, &p, &code) == nullptr || code != 0) return false;
    }
    return true;
}

// Fills an empty table with 500 ranges of 100 periods each, one locked store
// call per record as the receive handlers make them (period index 0, so the
// store assigns it). True when every record went in.
inline bool apply_full_table(const trl_mibtime &start, const trl_mibtime &end) {
    library_ready();
    char name[TRL_NAME_SIZE];
    bool ok = true;
    for (int slot = 0; slot < TRL_TIME_RANGE_MAX; ++slot) {
        table_name(name, slot);
        {
            trl::detail::LibraryLock guard;
            ok = trl_create_time_range(name, &start, &end) == 0 && ok;
        }
        for (int k = 0; k < TRL_PERIOD_MAX; ++k) {
            trl_period p = missing_period(k, 12);
            int32_t code = 0;
            trl::detail::LibraryLock guard;
            ok = trl_create_period(name, &p, &code) != nullptr && code == 0 && ok;
        }
    }
    return ok;
}

}  // namespace trl_bench

#endif  // TRL_BENCH_BENCH_STORE_H
