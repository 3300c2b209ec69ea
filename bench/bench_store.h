// Store set-up for the benchmarks: the tables the cases ask about, built and
// torn down through the store's own operations under the library lock of
// the started library.
#ifndef TRL_BENCH_BENCH_STORE_H
#define TRL_BENCH_BENCH_STORE_H

#include "bench_common.h"
#include "bench_rig.h"
#include "trl.h"

namespace trl_bench {

// Deletes every time range (and with it every period).
inline void table_clear() {
    library_ready();
    TableLock guard;
    for (trl_time_range *tr : g_time_range)
        if (tr != nullptr) trl_del_time_range(tr->name);
}

// The table of the question cases: 500 names sharing a 24-character prefix;
// slot 0 has one period that contains every moment, slot 499 has 100 periods
// that all miss the question moment. False if the store refused anything.
inline bool build_question_table() {
    table_clear();
    TableLock guard;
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

// Record k of a period message as the parser hands it to the handler: the
// k-th missing period, with the count of records still to follow.
inline void fill_period_record(tr_period_msg &record, int k) {
    const trl_period p = missing_period(k, 12);
    record.following = static_cast<uint32_t>(TRL_PERIOD_MAX - 1 - k);
    record.type = p.type;
    record.weekdays = p.weekdays;
    record.end_day = p.end_day;
    record.start = p.start;
    record.end = p.end;
}

// The range `name` made anew, without periods, with the widest window.
inline void fresh_range(const char *name) {
    TableLock guard;
    const trl_mibtime start = window_start(), end = window_end();
    trl_del_time_range(name);
    trl_create_time_range(name, &start, &end);
}

// Fills an empty table with 500 ranges of 100 periods each through the
// receive handlers, with the records the parsers would hand them (each
// handler takes the lock itself). True when every record went in.
inline bool apply_full_table(const trl_mibtime &start, const trl_mibtime &end) {
    library_ready();
    tr_time_range_msg range{};
    tr_period_msg period{};
    for (int slot = 0; slot < TRL_TIME_RANGE_MAX; ++slot) {
        table_name(range.name, slot);
        range.start = start;
        range.end = end;
        trl_client_recv_time_range_update(nullptr, nullptr, &range);
    }
    for (int slot = 0; slot < TRL_TIME_RANGE_MAX; ++slot) {
        table_name(period.name, slot);
        for (int k = 0; k < TRL_PERIOD_MAX; ++k) {
            fill_period_record(period, k);
            tr_client_recv_period_update(nullptr, nullptr, &period);
        }
    }
    TableLock guard;
    return g_trl_top.mem_count[TRL_MTYPE_TIME_RANGE] == TRL_TIME_RANGE_MAX &&
           g_trl_top.mem_count[TRL_MTYPE_PERIOD] == TRL_TIME_RANGE_MAX * TRL_PERIOD_MAX;
}

}  // namespace trl_bench

#endif  // TRL_BENCH_BENCH_STORE_H
