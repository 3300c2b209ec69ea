// Case 8: heap bytes in use for the full table (500 ranges, 50,000 periods),
// per period. Two counts: the allocator's bytes in use before and after
// (mallinfo2, which other allocations of the process can nudge by a few
// bytes), and the exact heap block of every stored period (its usable size
// plus the allocator's size word). The allocator may hand a 48-byte request
// a block of 80 bytes now and then, when that is what a freed block leaves;
// the largest block is reported beside the average.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstddef>

#include "bench_store.h"

namespace {

double heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

void BM_HeapFullTable(benchmark::State &state) {
    const trl_mibtime start = trl_bench::window_start(), end = trl_bench::window_end();
    double periods_only = 0, periods_delta = 0, with_ranges = 0, largest = 0;
    bool complete = true;
    for (auto _ : state) {
        trl_bench::table_clear();
        malloc_trim(0);
        const double before = heap_in_use();
        char name[TRL_NAME_SIZE];
        {
            trl_bench::TableLock guard;
            for (int slot = 0; slot < TRL_TIME_RANGE_MAX; ++slot) {
                trl_bench::table_name(name, slot);
                complete = trl_create_time_range(name, &start, &end) == 0 && complete;
            }
        }
        const double ranges_done = heap_in_use();
        {
            trl_bench::TableLock guard;
            for (int slot = 0; slot < TRL_TIME_RANGE_MAX; ++slot) {
                trl_bench::table_name(name, slot);
                for (int k = 0; k < TRL_PERIOD_MAX; ++k) {
                    trl_period p = trl_bench::missing_period(k, 12);
                    int32_t code = 0;
                    complete = trl_create_period(name, &p, &code) != nullptr && code == 0 && complete;
                }
            }
        }
        const double after = heap_in_use();
        constexpr double kPeriods = double(TRL_TIME_RANGE_MAX) * TRL_PERIOD_MAX;
        periods_delta = (after - ranges_done) / kPeriods;
        with_ranges = (after - before) / kPeriods;
        double blocks = 0;
        for (const trl_time_range *tr : g_time_range)
            for (const trl_period *p = tr ? tr->periods : nullptr; p != nullptr; p = p->next) {
                const std::size_t block = malloc_usable_size(const_cast<trl_period *>(p)) + sizeof(size_t);
                blocks += static_cast<double>(block);
                largest = std::max(largest, static_cast<double>(block));
            }
        periods_only = blocks / kPeriods;
    }
    if (!complete) state.SkipWithError("the table was not complete");
    state.counters["bytes_per_period"] = periods_only;
    state.counters["largest_period_block"] = largest;
    state.counters["heap_delta_per_period"] = periods_delta;
    state.counters["bytes_per_period_with_ranges"] = with_ranges;
    trl_bench::table_clear();
}
BENCHMARK(BM_HeapFullTable)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
