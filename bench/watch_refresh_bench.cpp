// Watches beside questions: 256 watches of distinct names are refreshed
// every 5 ms on the loop thread while eight threads ask membership questions
// (each with a pause of 50 us between two).
// Measured: each refresh's longest hold of the library lock on the loop
// thread (every hold there belongs to a refresh: no server is running, so
// nothing else arrives), judged by the median over all refreshes; and the
// longest question of the askers, against the longest question of the same
// askers without watches. Rounds of both phases are interleaved; a phase's
// longest question is the median of its rounds' longest, which a single
// preemption of the machine does not move. A program of its own (not a
// Google Benchmark case): it wraps the library's lock calls to time the
// holds, and needs a fresh library.
//   trl_watch_bench [rounds] [seconds_per_phase]   (TMPDIR: where its private directory goes)
// TRL_BENCH_STRICT=1: exit 1 when a target is missed.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "bench_common.h"
#include "trl.h"
#include "zt_thread.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAskers = 8;
constexpr int kWatches = TRL_WATCH_MAX;
constexpr int kPeriodsPerRange = 8;
constexpr std::chrono::microseconds kPause{50};
// One refresh every 5 ms, far more often than the minute's wake and the
// updates cause, and the same rate whatever a refresh costs.
constexpr std::chrono::milliseconds kRefreshEvery{5};
constexpr double kHoldTargetUs = 50.0;
constexpr double kQuestionTargetRatio = 2.0;

// Holds of the library lock on the loop thread: the outermost lock to the
// matching unlock, in nanoseconds of wall time and of the thread's own CPU
// time (which leaves out the time the machine ran something else).
thread_local bool t_on_loop = false;
thread_local int t_depth = 0;
thread_local Clock::time_point t_since;
thread_local long long t_cpu_since = 0;
std::atomic<long long> g_longest_hold_ns{0};
std::atomic<long long> g_longest_hold_cpu_ns{0};
std::atomic<long long> g_refresh_hold_ns{0};  // longest hold of the refresh under way
std::atomic<long> g_holds{0};
std::atomic<long> g_holds_over_target{0};

long long thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void raise_to(std::atomic<long long> &most, long long ns) {
    long long seen = most.load(std::memory_order_relaxed);
    while (ns > seen && !most.compare_exchange_weak(seen, ns, std::memory_order_relaxed)) {
    }
}

void note_hold(long long ns, long long cpu_ns) {
    g_holds.fetch_add(1, std::memory_order_relaxed);
    if (ns >= 50000) g_holds_over_target.fetch_add(1, std::memory_order_relaxed);
    raise_to(g_longest_hold_ns, ns);
    raise_to(g_longest_hold_cpu_ns, cpu_ns);
    raise_to(g_refresh_hold_ns, ns);
}

}  // namespace

// The linker sends the library's lock calls here (-Wl,--wrap).
extern "C" int __real_pthread_mutex_lock(pthread_mutex_t *m);
extern "C" int __real_pthread_mutex_unlock(pthread_mutex_t *m);

extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t *m) {
    const int rc = __real_pthread_mutex_lock(m);
    if (rc == 0 && t_on_loop && m == &g_trl_top.lock && t_depth++ == 0) {
        t_cpu_since = thread_cpu_ns();
        t_since = Clock::now();
    }
    return rc;
}

extern "C" int __wrap_pthread_mutex_unlock(pthread_mutex_t *m) {
    if (t_on_loop && m == &g_trl_top.lock && t_depth > 0 && --t_depth == 0) {
        const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t_since).count();
        note_hold(wall, thread_cpu_ns() - t_cpu_since);
    }
    return __real_pthread_mutex_unlock(m);
}

namespace {

void watch_name(char (&out)[TRL_NAME_SIZE], int i) { std::snprintf(out, sizeof out, "watched-range-%03d", i); }

// 256 ranges of a few periods each, and the one the askers ask about.
bool build_table() {
    trl_bench::TableLock guard;
    const trl_mibtime start = trl_bench::window_start(), end = trl_bench::window_end();
    const unsigned hour = trl_bench::question_local_hour();
    char name[TRL_NAME_SIZE];
    for (int i = 0; i <= kWatches; ++i) {
        watch_name(name, i);
        if (trl_create_time_range(name, &start, &end) != 0) return false;
        for (int k = 0; k < kPeriodsPerRange; ++k) {
            trl_period p = trl_bench::missing_period(k + i % 7, hour);
            int32_t code = 0;
            if (trl_create_period(name, &p, &code) == nullptr || code != 0) return false;
        }
    }
    return true;
}

// Each first callback of a new watch comes with a refresh of every watch:
// the trigger re-watches one name, waits for its callback, and again.
struct Trigger {
    std::mutex mu;
    std::condition_variable cv;
    long calls = 0;

    static void on_change(const char *, int, void *arg) {
        auto *self = static_cast<Trigger *>(arg);
        {
            std::lock_guard<std::mutex> lk(self->mu);
            ++self->calls;
        }
        self->cv.notify_all();
    }
    // One refresh: false when its callback does not come within 30 seconds.
    bool refresh_once(const char *name) {
        long before;
        {
            std::lock_guard<std::mutex> lk(mu);
            before = calls;
        }
        trl_unwatch_time_range(name, on_change, this);
        g_refresh_hold_ns = 0;
        if (trl_watch_time_range(name, on_change, this) != 0) return false;
        std::unique_lock<std::mutex> lk(mu);
        return cv.wait_for(lk, std::chrono::seconds(30), [&] { return calls > before; });
    }
};

void ignore_change(const char *, int, void *) {}

struct PhaseResult {
    std::vector<double> refresh_holds_us;  // each refresh's longest hold
    double longest_question_us = 0;
    double question_p999_us = 0;  // 99.9th percentile of the questions
    long questions = 0;
    long refreshes = 0;
    double longest_hold_us = 0;
    double longest_hold_cpu_us = 0;
    long holds = 0;
    long holds_over_target = 0;
    bool ok = true;
};

PhaseResult run_phase(double seconds, bool watching, Trigger &trigger) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> askers;
    std::vector<double> longest(kAskers, 0.0);
    std::vector<long> asked(kAskers, 0);
    std::vector<std::vector<float>> times(kAskers);
    char asked_name[TRL_NAME_SIZE];
    watch_name(asked_name, kWatches);
    g_longest_hold_ns = 0;
    g_longest_hold_cpu_ns = 0;
    g_holds = 0;
    g_holds_over_target = 0;
    for (int t = 0; t < kAskers; ++t) {
        askers.emplace_back([&, t] {
            const time_t moment = trl_bench::kQuestionTime;
            double worst = 0;
            long n = 0;
            std::vector<float> &mine = times[static_cast<std::size_t>(t)];
            mine.reserve(1 << 16);
            while (!stop.load(std::memory_order_relaxed)) {
                const auto t0 = Clock::now();
                (void)trl_is_time_in_time_range(asked_name, &moment);
                const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
                if (us > worst) worst = us;
                ++n;
                mine.push_back(static_cast<float>(us));
                // A pause between questions, as an application asks: the
                // askers then wait for the lock's holder, not for each other.
                std::this_thread::sleep_for(kPause);
            }
            longest[static_cast<std::size_t>(t)] = worst;
            asked[static_cast<std::size_t>(t)] = n;
        });
    }
    PhaseResult r;
    char first[TRL_NAME_SIZE];
    watch_name(first, 0);
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    for (auto next = Clock::now(); next < end; next += kRefreshEvery) {
        std::this_thread::sleep_until(next);
        if (!watching) continue;
        if (!trigger.refresh_once(first)) {
            r.ok = false;
            break;
        }
        r.refresh_holds_us.push_back(static_cast<double>(g_refresh_hold_ns.load()) / 1e3);
        ++r.refreshes;
    }
    stop = true;
    for (auto &a : askers) a.join();
    std::vector<float> all;
    for (int t = 0; t < kAskers; ++t) {
        r.longest_question_us = std::max(r.longest_question_us, longest[static_cast<std::size_t>(t)]);
        r.questions += asked[static_cast<std::size_t>(t)];
        all.insert(all.end(), times[static_cast<std::size_t>(t)].begin(), times[static_cast<std::size_t>(t)].end());
    }
    if (!all.empty()) {
        const std::size_t at = all.size() * 999 / 1000;
        std::nth_element(all.begin(), all.begin() + static_cast<long>(at), all.end());
        r.question_p999_us = all[at];
    }
    r.longest_hold_us = static_cast<double>(g_longest_hold_ns.load()) / 1e3;
    r.longest_hold_cpu_us = static_cast<double>(g_longest_hold_cpu_ns.load()) / 1e3;
    r.holds = g_holds.load();
    r.holds_over_target = g_holds_over_target.load();
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 0.3;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char *base = std::getenv("TMPDIR");
    std::string dir = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/trl-watch-XXXXXX";
    if (mkdtemp(&dir[0]) == nullptr) {
        std::perror("trl_watch_bench: private directory");
        return 1;
    }
    // No server listens there: the library keeps trying every second, and
    // the table holds only what this program puts in.
    setenv("TMPDIR", dir.c_str(), 1);
    zt_thread_master *master = zt_thread_master_create();
    if (master == nullptr || trl_init("watch_bench", master) != 0 || !build_table()) {
        std::fprintf(stderr, "trl_watch_bench: the library did not start\n");
        return 1;
    }
    std::thread loop([master] {
        t_on_loop = true;
        zt_thread_master_run(master);
    });

    Trigger trigger;
    std::vector<double> plain, during, holds, cpu_holds, per_refresh, plain_p999, during_p999;
    long refreshes = 0, hold_count = 0, over = 0;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
        const PhaseResult p = run_phase(seconds, false, trigger);
        plain.push_back(p.longest_question_us);
        plain_p999.push_back(p.question_p999_us);
        char name[TRL_NAME_SIZE];
        for (int i = 1; i < kWatches; ++i) {
            watch_name(name, i);
            ok = ok && trl_watch_time_range(name, ignore_change, nullptr) == 0;
        }
        const PhaseResult w = run_phase(seconds, true, trigger);
        ok = ok && w.ok;
        during.push_back(w.longest_question_us);
        during_p999.push_back(w.question_p999_us);
        holds.push_back(w.longest_hold_us);
        cpu_holds.push_back(w.longest_hold_cpu_us);
        per_refresh.insert(per_refresh.end(), w.refresh_holds_us.begin(), w.refresh_holds_us.end());
        refreshes += w.refreshes;
        hold_count += w.holds;
        over += w.holds_over_target;
        for (int i = 1; i < kWatches; ++i) {
            watch_name(name, i);
            trl_unwatch_time_range(name, ignore_change, nullptr);
        }
        watch_name(name, 0);
        trl_unwatch_time_range(name, Trigger::on_change, &trigger);
    }
    zt_thread_master_stop(master);
    loop.join();
    rmdir(dir.c_str());
    if (!ok) {
        std::fprintf(stderr, "trl_watch_bench: a watch was refused or its refresh did not come\n");
        return 1;
    }

    const double hold = median(per_refresh), q_plain = median(plain), q_during = median(during);
    std::vector<double> sorted = per_refresh;
    std::sort(sorted.begin(), sorted.end());
    const double hold_p99 = sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100];
    const bool hold_ok = hold < kHoldTargetUs;
    const bool question_ok = q_during <= kQuestionTargetRatio * q_plain;
    const char *tz = std::getenv("TZ");
    std::printf("watch refresh: %d watches of distinct names, %d threads asking, %d rounds of %.1f s, "
                "%ld refreshes; TZ %s%s\n",
                kWatches, kAskers, rounds, seconds, refreshes, tz == nullptr ? "unset" : "=", tz == nullptr ? "" : tz);
    std::printf("  %-44s %10.1f us  (99th percentile %.1f us)  target < %.0f us  %s\n",
                "longest lock hold of a refresh (median)", hold, hold_p99, kHoldTargetUs, hold_ok ? "PASS" : "MISS");
    std::printf("  %-44s %10.1f us wall, %.1f us on its CPU (median of rounds); %ld of %ld holds >= 50 us\n",
                "longest hold of a whole round", median(holds), median(cpu_holds), over, hold_count);
    std::printf("  %-44s %10.1f us  (99.9th percentile %.1f us)\n", "longest question, no watches (median)", q_plain,
                median(plain_p999));
    std::printf("  %-44s %10.1f us  (99.9th percentile %.1f us)  %.2f x  target <= %.2f x  %s\n",
                "longest question, refreshes (median)", q_during, median(during_p999),
                q_plain > 0 ? q_during / q_plain : 0.0, kQuestionTargetRatio, question_ok ? "PASS" : "MISS");
    const char *strict = std::getenv("TRL_BENCH_STRICT");
    return strict != nullptr && std::strcmp(strict, "1") == 0 && !(hold_ok && question_ok) ? 1 : 0;
}
