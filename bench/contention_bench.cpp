// Case 5: 1, 2, 4 and 8 threads asking the typical question at once
// (aggregate questions per second, wall clock) while the test server pushes
// one update every millisecond, which the event loop thread applies under
// the library lock. The floor alone at the same thread counts
// shows how far the clock conversion itself scales.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "bench_rig.h"
#include "bench_store.h"
#include "support/tr_test_server.h"

namespace {

std::atomic<bool> updater_running{false};
std::thread updater;
bool table_ok = false;

// One update, as the server pushes it: a new window for a range in the
// middle of the table, then one of its periods deleted and sent again. The
// event loop thread receives and applies each message under the lock.
void send_one_update(trl::test::TestServer &server, int round) {
    char name[TRL_NAME_SIZE];
    trl_bench::table_name(name, TRL_TIME_RANGE_MAX / 2);
    const trl_mibtime start = trl_bench::window_start();
    const trl_mibtime end = trl_bench::mibtime(2100, 12, 1 + static_cast<unsigned>(round % 28), 23, 59);
    const std::vector<trl_period> one{trl_bench::missing_period(round % TRL_PERIOD_MAX, 12)};
    server.send_time_range_update(name, start, end);
    server.send_period_delete(name, one);
    server.send_period_update(name, one);
}

void start_updates(const benchmark::State &) {
    table_ok = trl_bench::build_question_table();
    updater_running = true;
    updater = std::thread([] {
        auto next = std::chrono::steady_clock::now();
        trl::test::TestServer &server = trl_bench::test_server();
        for (int round = 0; updater_running.load(std::memory_order_relaxed); ++round) {
            send_one_update(server, round);
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
    });
}

// Messages still in the socket would land in the next case's table. The loop
// applies messages in order, so once a marker sent last is in the table,
// everything before it is too: slot 0 gets a window end no update uses.
void drain_updates(trl::test::TestServer &server) {
    char name[TRL_NAME_SIZE];
    trl_bench::table_name(name, 0);
    const trl_mibtime marker = trl_bench::mibtime(2199, 1, 2, 3, 4);
    server.send_time_range_update(name, trl_bench::window_start(), marker);
    server.wait_for(
        [&] {
            trl_bench::TableLock guard;
            const trl_time_range *tr = trl_lookup_time_range(name);
            return tr != nullptr && std::memcmp(&tr->end, &marker, sizeof marker) == 0;
        },
        std::chrono::seconds(10));
}

void stop_updates(const benchmark::State &) {
    updater_running = false;
    updater.join();
    drain_updates(trl_bench::test_server());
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
