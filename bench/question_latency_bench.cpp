// Case 10: how long one question takes on another thread while the loop
// thread applies a whole sync (500 ranges of 100 periods into an empty table)
// or a reload that replaces every period of a full table, as trserv sends it
// (per range: a closed window, the old periods deleted, the new ones, the
// window again). One thread asks for a name in no slot, back to back, and
// times every question that starts while the server's messages are being
// applied; the case reports the percentiles of those times and how many
// questions per second that thread got through. The same thread asking with
// nothing applied is the quiet baseline.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "bench_messages.h"
#include "bench_store.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The asking thread: runs for the life of one case, keeps the time of every
// question that began while `measuring` was set.
class Asker {
public:
    Asker() {
        samples_.reserve(1u << 22);
        const int creator_cpu = sched_getcpu();
        thread_ = std::thread([this, creator_cpu] {
            start_away_from(creator_cpu);
            run();
        });
    }
    ~Asker() {
        running_.store(false, std::memory_order_relaxed);
        thread_.join();
    }
    Asker(const Asker &) = delete;
    Asker &operator=(const Asker &) = delete;

    void measure(bool on) { measuring_.store(on); }

    // Stops keeping questions and returns once the question in flight, which
    // may have begun while they were kept, has ended: otherwise the next
    // pass's set-up (clearing the table under one hold) would count in it.
    void stop_measuring() {
        measuring_.store(false);
        const uint64_t from = asked_.load();
        while (asked_.load() - from < 2) std::this_thread::yield();
    }

    // Ends the thread and returns what it kept, in nanoseconds.
    std::vector<uint32_t> finish() {
        running_.store(false, std::memory_order_relaxed);
        thread_.join();
        thread_ = std::thread([] {});
        return std::move(samples_);
    }

private:
    // A new thread starts on its creator's processor, and the scheduler
    // does not always move one of the two soon: the main thread, woken from
    // a full socket while sending a pass, would then take the processor
    // from a question for as long as it writes. So the asker moves to
    // another processor once, then may run on any again.
    static void start_away_from(int cpu) {
        cpu_set_t all;
        CPU_ZERO(&all);
        if (cpu < 0 || sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 2) return;
        cpu_set_t others = all;
        CPU_CLR(cpu, &others);
        if (CPU_COUNT(&others) == 0 || sched_setaffinity(0, sizeof others, &others) != 0) return;
        sched_setaffinity(0, sizeof all, &all);
    }

    void run() {
        char name[TRL_NAME_SIZE];
        trl_bench::table_name(name, TRL_TIME_RANGE_MAX);  // in no slot
        const time_t moment = trl_bench::kQuestionTime;
        while (running_.load(std::memory_order_relaxed)) {
            const bool keep = measuring_.load();
            const Clock::time_point t0 = Clock::now();
            benchmark::DoNotOptimize(trl_is_time_in_time_range(name, &moment));
            const Clock::time_point t1 = Clock::now();
            if (keep && samples_.size() < samples_.capacity())
                samples_.push_back(static_cast<uint32_t>(
                    std::min<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count(),
                                      INT32_MAX)));
            asked_.fetch_add(1);
        }
    }

    std::atomic<bool> running_{true};
    std::atomic<bool> measuring_{false};
    std::atomic<uint64_t> asked_{0};  // questions ended
    std::vector<uint32_t> samples_;
    std::thread thread_;
};

void report(benchmark::State &state, std::vector<uint32_t> samples, double measured_s) {
    if (samples.empty()) {
        state.SkipWithError("no question was timed");
        return;
    }
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        const std::size_t i = std::min(samples.size() - 1, static_cast<std::size_t>(q * static_cast<double>(samples.size())));
        return samples[i] / 1e3;
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["p999_us"] = at(0.999);
    state.counters["max_us"] = samples.back() / 1e3;
    state.counters["questions"] = static_cast<double>(samples.size());
    state.counters["mq_per_s"] = measured_s > 0 ? static_cast<double>(samples.size()) / measured_s / 1e6 : 0;
}

// Waits, taking the lock briefly now and then as an application would, until
// slot 499 has the given window end.
void wait_for_end(const trl_mibtime &end) {
    char name[TRL_NAME_SIZE];
    trl_bench::table_name(name, TRL_TIME_RANGE_MAX - 1);
    for (;;) {
        {
            trl_bench::TableLock guard;
            const trl_time_range *tr = trl_lookup_time_range(name);
            if (tr != nullptr && std::memcmp(&tr->end, &end, sizeof end) == 0 &&
                g_trl_top.mem_count[TRL_MTYPE_PERIOD] == trl_bench::kTablePeriods)
                return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// One pass: the asker's questions are kept while `work` runs, and the pass
// is the iteration's time. False, with the case marked, when the work failed.
template <class Work>
bool timed_pass(benchmark::State &state, Asker &asker, double &measured, Work &&work) {
    asker.measure(true);
    const Clock::time_point t0 = Clock::now();
    const bool ok = work();
    const double pass = seconds(Clock::now() - t0);
    asker.stop_measuring();
    if (!ok) {
        state.SkipWithError("the server could not send");
        return false;
    }
    measured += pass;
    state.SetIterationTime(pass);
    return true;
}

bool send_all(const std::vector<trl_bench::Message> &msgs) {
    trl::test::TestServer &server = trl_bench::test_server();
    for (const auto &m : msgs)
        if (!server.send_raw(m)) return false;
    return true;
}

void BM_QuestionDuringSync(benchmark::State &state) {
    trl_bench::library_ready();
    const auto &msgs = trl_bench::full_table_messages();
    Asker asker;
    double measured = 0;
    for (auto _ : state) {
        trl_bench::table_clear();
        const bool sent = timed_pass(state, asker, measured, [&] {
            if (!send_all(msgs)) return false;
            while (!trl_bench::table_complete()) std::this_thread::yield();
            return true;
        });
        if (!sent) break;
    }
    report(state, asker.finish(), measured);
    trl_bench::table_clear();
}
BENCHMARK(BM_QuestionDuringSync)->Unit(benchmark::kMillisecond)->UseManualTime();

// Per range, as trserv orders a change of all 100 periods: the window
// closed, the old periods deleted, the new ones added, the window back; the
// window end tells the two directions apart, so the last message marks the end.
std::vector<trl_bench::Message> reload_messages(int from_set, const trl_mibtime &end) {
    trl::test::TestServer &server = trl_bench::test_server();
    const std::vector<trl_period> old_periods = trl_bench::period_set(from_set);
    const std::vector<trl_period> new_periods = trl_bench::period_set(1 - from_set);
    trl_mibtime closed;
    std::memset(closed.octet, 0xff, sizeof closed.octet);
    const trl_mibtime none{};
    std::vector<trl_bench::Message> out;
    char name[TRL_NAME_SIZE];
    for (int slot = 0; slot < TRL_TIME_RANGE_MAX; ++slot) {
        trl_bench::table_name(name, slot);
        out.push_back(server.frame(TR_MSG_TIME_RANGE_UPDATE, trl::test::TestServer::encode_time_range(name, closed, none)));
        out.push_back(server.frame(TR_MSG_PERIOD_DEL, trl::test::TestServer::encode_periods(name, old_periods)));
        out.push_back(server.frame(TR_MSG_PERIOD_UPDATE, trl::test::TestServer::encode_periods(name, new_periods)));
        out.push_back(server.frame(TR_MSG_TIME_RANGE_UPDATE,
                                   trl::test::TestServer::encode_time_range(name, trl_bench::window_start(), end)));
    }
    return out;
}

void BM_QuestionDuringReload(benchmark::State &state) {
    trl_bench::library_ready();
    // Two reloads, each the other's way back; the windows end a day apart.
    const trl_mibtime ends[2] = {trl_bench::mibtime(2100, 12, 30, 23, 59), trl_bench::mibtime(2100, 12, 31, 23, 59)};
    static const std::vector<trl_bench::Message> reloads[2] = {reload_messages(0, ends[1]),
                                                               reload_messages(1, ends[0])};
    // A full table of set 0 to start from, ending where reload 0 does not.
    trl_bench::table_clear();
    if (!send_all(trl_bench::full_table_messages())) {
        state.SkipWithError("the server could not send");
        return;
    }
    while (!trl_bench::table_complete()) std::this_thread::yield();
    {
        char name[TRL_NAME_SIZE];
        trl_bench::table_name(name, TRL_TIME_RANGE_MAX - 1);
        trl_bench::test_server().send_time_range_update(name, trl_bench::window_start(), ends[0]);
        wait_for_end(ends[0]);
    }
    Asker asker;
    double measured = 0;
    int set = 0;
    for (auto _ : state) {
        const bool sent = timed_pass(state, asker, measured, [&] {
            if (!send_all(reloads[set])) return false;
            wait_for_end(ends[1 - set]);
            return true;
        });
        if (!sent) break;
        set = 1 - set;
    }
    report(state, asker.finish(), measured);
    trl_bench::table_clear();
}
BENCHMARK(BM_QuestionDuringReload)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same thread and question with nothing applied, for 20 ms a pass, in a
// full table.
void BM_QuestionQuiet(benchmark::State &state) {
    if (!trl_bench::build_question_table()) {
        state.SkipWithError("the store refused the benchmark table");
        return;
    }
    Asker asker;
    double measured = 0;
    for (auto _ : state) {
        timed_pass(state, asker, measured, [] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return true;
        });
    }
    report(state, asker.finish(), measured);
    trl_bench::table_clear();
}
BENCHMARK(BM_QuestionQuiet)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
