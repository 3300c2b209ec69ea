// Case 6, store half: creating 100 periods in one time range, and applying a
// full table (500 ranges with 100 periods each) through the receive handlers
// of server updates, one record at a time as the parsers deliver them.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_store.h"

namespace {

void BM_CreatePeriods(benchmark::State &state) {
    trl_bench::table_clear();
    char name[TRL_NAME_SIZE];
    trl_bench::table_name(name, 0);
    const trl_mibtime start = trl_bench::window_start(), end = trl_bench::window_end();
    for (auto _ : state) {
        state.PauseTiming();
        {
            trl_bench::TableLock guard;
            trl_del_time_range(name);
            trl_create_time_range(name, &start, &end);
        }
        state.ResumeTiming();
        trl_bench::TableLock guard;
        for (int k = 0; k < TRL_PERIOD_MAX; ++k) {
            trl_period p = trl_bench::missing_period(k, 12);
            int32_t code = 0;
            benchmark::DoNotOptimize(trl_create_period(name, &p, &code));
        }
    }
    if (trl_lookup_time_range(name) == nullptr || trl_lookup_time_range(name)->period_count != TRL_PERIOD_MAX)
        state.SkipWithError("periods were refused");
    trl_bench::table_clear();
}
BENCHMARK(BM_CreatePeriods);

// One range's 100 periods through the receive handler of period updates,
// with the lock held around them as the transport holds it for one message:
// what a question on another thread may have to wait for.
void BM_ApplyPeriodMessage(benchmark::State &state) {
    trl_bench::table_clear();
    char name[TRL_NAME_SIZE];
    trl_bench::table_name(name, 0);
    const trl_mibtime start = trl_bench::window_start(), end = trl_bench::window_end();
    tr_period_msg period{};
    std::memcpy(period.name, name, sizeof period.name);
    for (auto _ : state) {
        state.PauseTiming();
        {
            trl_bench::TableLock guard;
            trl_del_time_range(name);
            trl_create_time_range(name, &start, &end);
        }
        state.ResumeTiming();
        trl_bench::TableLock guard;
        for (int k = 0; k < TRL_PERIOD_MAX; ++k) {
            const trl_period p = trl_bench::missing_period(k, 12);
            period.following = static_cast<uint32_t>(TRL_PERIOD_MAX - 1 - k);
            period.type = p.type;
            period.weekdays = p.weekdays;
            period.end_day = p.end_day;
            period.start = p.start;
            period.end = p.end;
            tr_client_recv_period_update(nullptr, nullptr, &period);
        }
    }
    if (trl_lookup_time_range(name) == nullptr || trl_lookup_time_range(name)->period_count != TRL_PERIOD_MAX)
        state.SkipWithError("periods were refused");
    trl_bench::table_clear();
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
