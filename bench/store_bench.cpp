// Case 6, store half: creating 100 periods in one time range, and applying a
// full table (500 ranges with 100 periods each) through the receive handlers
// of server updates, one record at a time as the parsers deliver them.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_store.h"

namespace {

// Each iteration makes slot 0's range anew (not timed) and times add(k,
// name) for its 100 periods under one hold of the lock.
template <class Add>
void hundred_periods(benchmark::State &state, Add &&add) {
    trl_bench::table_clear();
    char name[TRL_NAME_SIZE];
    trl_bench::table_name(name, 0);
    for (auto _ : state) {
        state.PauseTiming();
        trl_bench::fresh_range(name);
        state.ResumeTiming();
        trl_bench::TableLock guard;
        for (int k = 0; k < TRL_PERIOD_MAX; ++k) add(k, name);
    }
    if (trl_lookup_time_range(name) == nullptr || trl_lookup_time_range(name)->period_count != TRL_PERIOD_MAX)
        state.SkipWithError("periods were refused");
    trl_bench::table_clear();
}

void BM_CreatePeriods(benchmark::State &state) {
    hundred_periods(state, [](int k, const char *name) {
        trl_period p = trl_bench::missing_period(k, 12);
        int32_t code = 0;
        benchmark::DoNotOptimize(trl_create_period(name, &p, &code));
    });
}
BENCHMARK(BM_CreatePeriods);

// One range's 100 periods through the receive handler of period updates,
// with the lock held around them as the transport holds it for one message:
// what a question on another thread may have to wait for.
void BM_ApplyPeriodMessage(benchmark::State &state) {
    tr_period_msg period{};
    hundred_periods(state, [&period](int k, const char *name) {
        std::memcpy(period.name, name, sizeof period.name);
        trl_bench::fill_period_record(period, k);
        tr_client_recv_period_update(nullptr, nullptr, &period);
    });
}
BENCHMARK(BM_ApplyPeriodMessage);

void BM_ApplyFullTable(benchmark::State &state) {
    const trl_mibtime start = trl_bench::window_start(), end = trl_bench::window_end();
    bool complete = true;
    for (auto _ : state) {
        state.PauseTiming();
        trl_bench::table_clear();
        state.ResumeTiming();
        complete = trl_bench::apply_full_table(start, end);
    }
    if (!complete) state.SkipWithError("the table was not complete");
    trl_bench::table_clear();
}
BENCHMARK(BM_ApplyFullTable)->Unit(benchmark::kMillisecond);

}  // namespace
