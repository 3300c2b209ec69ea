// Eight threads watch and unwatch while the server updates the ranges and
// time passes on the loop: every callback sees a live argument, none runs
// after its unwatch returned, and nothing is left at the end.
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

void on_change(const char *name, int answer, void *arg) {
    auto *ctx = static_cast<Ctx *>(arg);
    if (ctx->magic.load() != kAlive || name == nullptr || answer < 0 || answer > 2) g_bad.fetch_add(1);
    ctx->calls.fetch_add(1);
}

class WatchThreads : public WatchTest {};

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
