// Eight threads watch and unwatch while the server updates the ranges and
// time passes on the loop: every callback sees a live argument, none runs
// after its unwatch returned, and nothing is left at the end. And a refresh
// of many watches reads the zone once and asks without holding the lock.
#include <dlfcn.h>

#include <cstdio>
#include <thread>

#include "client/watch_fixture.h"

namespace trl::test {
namespace {

constexpr int kThreads = 8;
constexpr uint32_t kAlive = 0x600dc0deu;

struct Ctx {
    std::atomic<uint32_t> magic{kAlive};
    std::atomic<int> calls{0};
};

std::atomic<int> g_bad{0};

// A whole window, and a callback that counts into an int (on the loop thread).
const trl_mibtime kFrom = mibtime(2024, 1, 1, 0, 0);
const trl_mibtime kTo = mibtime(2030, 1, 1, 0, 0);
void on_count(const char *, int, void *arg) { ++*static_cast<int *>(arg); }

void on_change(const char *name, int answer, void *arg) {
    auto *ctx = static_cast<Ctx *>(arg);
    if (ctx->magic.load() != kAlive || name == nullptr || answer < 0 || answer > 2) g_bad.fetch_add(1);
    ctx->calls.fetch_add(1);
}

// tzset, counted while a probe is on; at each call the probe also looks,
// from another thread, whether the library lock is held.
std::atomic<bool> g_probe{false};
std::atomic<int> g_tzset_calls{0};
std::atomic<int> g_lock_held_at_tzset{0};

}  // namespace
}  // namespace trl::test

extern "C" void tzset() {
    using Fn = void (*)();
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "tzset"));
    using namespace trl::test;
    if (g_probe.load()) {
        g_tzset_calls.fetch_add(1);
        std::thread([] {
            if (pthread_mutex_trylock(&g_trl_top.lock) == 0)
                pthread_mutex_unlock(&g_trl_top.lock);
            else
                g_lock_held_at_tzset.fetch_add(1);
        }).join();
    }
    real();
}

namespace trl::test {
namespace {

class WatchThreads : public WatchTest {};

// A refresh of every watch (the minute's wake) with 256 watches of distinct
// names: the zone is read once, and not under the lock, so a question of
// another thread never waits for the whole refresh.
TEST_F(WatchThreads, RefreshReadsTheZoneOnceAndAsksOutsideTheLock) {
    init_connected();
    char name[TRL_NAME_SIZE];
    {
        LibraryLock lock;
        for (int i = 0; i < TRL_WATCH_MAX; ++i) {
            std::snprintf(name, sizeof name, "range-%d", i);
            ASSERT_EQ(trl_create_time_range(name, &kFrom, &kTo), TRL_OK);
        }
    }
    static int args[TRL_WATCH_MAX];
    for (int i = 0; i < TRL_WATCH_MAX; ++i) {
        std::snprintf(name, sizeof name, "range-%d", i);
        ASSERT_EQ(trl_watch_time_range(name, on_count, &args[i]), 0);
    }
    ASSERT_TRUE(pump_until([] {
        for (int a : args)
            if (a == 0) return false;
        return true;
    }));

    g_probe = true;
    tick(60);  // the wake at least once a minute: a refresh of all 256
    g_probe = false;
    EXPECT_EQ(g_tzset_calls.load(), 1);
    EXPECT_EQ(g_lock_held_at_tzset.load(), 0);
    for (int a : args) EXPECT_EQ(a, 1) << "no answer changed";
}

TEST_F(WatchThreads, WatchAndUnwatchWhileUpdatesAndTimeGoOn) {
    init_connected();
    const char *names[] = {"a", "b", "c", "d"};
    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!stop) {
                auto *ctx = new Ctx;
                const char *name = names[t % 4];
                if (trl_watch_time_range(name, on_change, ctx) != 0) g_bad.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                time_t now = watch_now();
                (void)trl_is_time_in_time_range(name, &now);
                if (trl_unwatch_time_range(name, on_change, ctx) != 0) g_bad.fetch_add(1);
                ctx->magic = 0;  // a late callback would see this (or freed memory)
                delete ctx;
                cycles.fetch_add(1);
            }
        });
    }
    // The loop runs here: updates that flip the answers, and time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (int round = 0; std::chrono::steady_clock::now() < deadline; ++round) {
        const char *name = names[round % 4];
        // Under this load the library may give a connection up (its send
        // buffer full for too long); it reconnects, and sends fail meanwhile.
        if (round % 3 == 0)
            (void)server_->send_time_range_delete(name);
        else
            (void)server_->send_time_range_update(name, mibtime(2024, 5, 6, 11, 0),
                                                  mibtime(2024, 5, 6, 12, static_cast<int>(round % 5)));
        if (round % 2 == 0) tick(30); else pump_for(std::chrono::milliseconds(5));
    }
    stop = true;
    for (auto &th : threads) th.join();
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(g_bad.load(), 0);
    EXPECT_GT(cycles.load(), kThreads);
    for (const char *name : names) EXPECT_EQ(entry(name), nullptr) << name;
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_APPLY_INFO], 0u);
}

}  // namespace
}  // namespace trl::test
