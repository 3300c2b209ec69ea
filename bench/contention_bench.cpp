// Case 5: 1, 2, 4 and 8 threads asking the typical question at once
// (aggregate questions per second, wall clock) while an updater thread
// applies one update every millisecond under the library lock, as the event
// loop does for server updates. The floor alone at the same thread counts
// shows how far the clock conversion itself scales.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "bench_store.h"

namespace {

std::atomic<bool> updater_running{false};
std::thread updater;
bool table_ok = false;

// One update: the window of a range in the middle of the table, then one of
// its periods removed and put back, each step under the lock.
void apply_one_update(int round) {
    char name[TRL_NAME_SIZE];
    trl_bench::table_name(name, TRL_TIME_RANGE_MAX / 2);
    const trl_mibtime start = trl_bench::window_start();
    const trl_mibtime end = trl_bench::make_time(2100, 12, 1 + static_cast<unsigned>(round % 28), 23, 59);
    trl_period p = trl_bench::missing_period(round % TRL_PERIOD_MAX, 12);
    {
        trl::detail::LibraryLock guard;
        trl_create_time_range(name, &start, &end);
    }
    {
        trl::detail::LibraryLock guard;
        trl_mibtime period_start = p.start;
        trl_del_period(name, 0, p.type, p.weekdays, p.end_day, &period_start, &p.end);
    }
    int32_t code = 0;
    trl::detail::LibraryLock guard;
    trl_create_period(name, &p, &code);
}

void start_updates(const benchmark::State &) {
    table_ok = trl_bench::build_question_table();
    updater_running = true;
    updater = std::thread([] {
        auto next = std::chrono::steady_clock::now();
        for (int round = 0; updater_running.load(std::memory_order_relaxed); ++round) {
            apply_one_update(round);
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
    });
}

void stop_updates(const benchmark::State &) {
    updater_running = false;
    updater.join();
    trl_bench::table_clear();
}

void BM_Contention(benchmark::State &state) {
    if (!table_ok) {
        state.SkipWithError("the store refused the benchmark table");
        return;
    }
    char name[TRL_NAME_SIZE];
    trl_bench::table_name(name, 0);
    const time_t moment = trl_bench::kQuestionTime;
    for (auto _ : state) benchmark::DoNotOptimize(trl_is_time_in_time_range(name, &moment));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Contention)->Setup(start_updates)->Teardown(stop_updates)->UseRealTime()
    ->Threads(1)->Threads(2)->Threads(4)->Threads(8);

void BM_FloorContention(benchmark::State &state) {
    const time_t moment = trl_bench::kQuestionTime;
    struct tm local {};
    for (auto _ : state) {
        tzset();
        localtime_r(&moment, &local);
        benchmark::DoNotOptimize(local);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FloorContention)->UseRealTime()->Threads(1)->Threads(2)->Threads(4)->Threads(8);

}  // namespace
