// How long a range's whole change holds the library lock: the test server
// sends, again and again, the full answer for one range of 100 periods
// (delete, closed window, the periods in one message, window) in one write,
// while a thread watches the lock with trylock and times every stretch in
// which it is taken. A program of its own (not a Google Benchmark case).
//   trl_change_set_bench [changes]   (TMPDIR: where its private directory goes)
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/tr_test_server.h"
#include "trl.h"
#include "zt_log.h"
#include "zt_thread.h"

namespace {

using Clock = std::chrono::steady_clock;
using trl::test::TestServer;

constexpr int kPeriods = 100;
std::atomic<long> g_marks{0};

void on_log(void *, int, const char *, const char *, int, const char *text) {
    if (std::strcmp(text, "[TRL]:Unknown type, 77.\n") == 0) g_marks.fetch_add(1);
}

void *run_loop(void *master) {
    zt_thread_master_run(static_cast<zt_thread_master *>(master));
    return nullptr;
}

// 100 distinct periods; `round` moves their minutes so that every change
// replaces all of them.
std::vector<trl_period> periods(int round) {
    std::vector<trl_period> out;
    for (int j = 0; j < kPeriods; ++j) {
        const trl_mibtime at = trl::test::mibtime(0, 0, 0, j / 7 + 1, round % 60);
        out.push_back(trl::test::period(TRL_PERIOD_DAYS, 1u << (j % 7), 0, at, at));
    }
    return out;
}

std::vector<uint8_t> change(TestServer &server, int round) {
    trl_mibtime closed{};
    std::memset(closed.octet, 0xFF, sizeof closed.octet);
    std::vector<uint8_t> out;
    auto add = [&](const std::vector<uint8_t> &m) { out.insert(out.end(), m.begin(), m.end()); };
    add(server.frame(TR_MSG_TIME_RANGE_DEL, TestServer::encode_time_range("range", {}, {})));
    add(server.frame(TR_MSG_TIME_RANGE_UPDATE, TestServer::encode_time_range("range", closed, {})));
    add(server.frame(TR_MSG_PERIOD_UPDATE, TestServer::encode_periods("range", periods(round))));
    add(server.frame(TR_MSG_TIME_RANGE_UPDATE,
                     TestServer::encode_time_range("range", trl::test::mibtime(2000, 1, 1),
                                                   trl::test::mibtime(2099, 12, 31, 23, 59))));
    return out;
}

bool wait_for(const std::function<bool()> &pred) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main(int argc, char **argv) {
    const int changes = argc > 1 ? std::atoi(argv[1]) : 2000;
    zt_log_set_sink(on_log, nullptr);
    TestServer server;
    zt_thread_master *master = zt_thread_master_create();
    if (master == nullptr || trl_init("bench", master) != 0) return 1;
    pthread_t loop;
    pthread_create(&loop, nullptr, run_loop, master);
    if (!wait_for([&] { return server.connected() && server.message_count() >= 1; })) return 1;
    while (trl_bind_time_range("range") != 0) std::this_thread::yield();

    // Every stretch in which another thread holds the lock, as trylock sees it.
    std::atomic<bool> stop{false};
    std::vector<double> holds;
    holds.reserve(static_cast<std::size_t>(changes) * 8);
    std::thread watcher([&] {
        bool taken = false;
        Clock::time_point since;
        while (!stop.load(std::memory_order_relaxed)) {
            if (pthread_mutex_trylock(&g_trl_top.lock) == 0) {
                pthread_mutex_unlock(&g_trl_top.lock);
                if (taken) holds.push_back(us(Clock::now() - since));
                taken = false;
            } else if (!taken) {
                taken = true;
                since = Clock::now();
            }
            // A short pause between tries keeps the lock's cache line from
            // bouncing, which would slow the holder down.
            for (volatile int spin = 0; spin < 64; spin = spin + 1) {
            }
        }
    });

    for (int round = 0; round < changes; ++round) {
        // The change, then a marker that the loop answers after it; the
        // marker's log line needs msg_debug only around it.
        if (!server.send_raw(change(server, round)) || !server.send_lib_debug(TR_DEBUG_MSG, TR_DEBUG_ON) ||
            !server.send_lib_show(77) || !server.send_lib_debug(TR_DEBUG_MSG, TR_DEBUG_OFF))
            return 1;
        if (!wait_for([&] { return g_marks.load() == round + 1; })) return 1;
    }
    stop.store(true);
    watcher.join();

    std::sort(holds.begin(), holds.end());
    auto at = [&](double q) { return holds.empty() ? 0.0 : holds[static_cast<std::size_t>(q * (holds.size() - 1))]; };
    std::printf("changes of one range (%d periods): %d\n", kPeriods, changes);
    std::printf("lock holds seen: %zu (%.2f per change)\n", holds.size(),
                static_cast<double>(holds.size()) / changes);
    std::printf("hold median %.1f us, p99 %.1f us, longest %.1f us\n", at(0.5), at(0.99),
                holds.empty() ? 0.0 : holds.back());
    zt_thread_master_stop(master);
    pthread_join(loop, nullptr);
    return 0;
}
