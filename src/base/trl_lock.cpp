// The hand-over of the library lock from the loop thread to application
// threads that wait for it.
#include "base/trl_lock.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace trl::detail {

namespace {

// How many announced waiters wait now, and how many waits have ended with the
// lock; on a line of their own, away from other writes.
struct alignas(64) Waiters {
    std::atomic<uint32_t> waiting{0};
    std::atomic<uint32_t> served{0};
};
Waiters g_waiters;

// The loop thread spins this long for a woken waiter on another processor,
// then yields its own; it waits no longer than the limit (and yields at least
// once), so a waiter that does not run soon costs one hold's worth of delay.
constexpr std::chrono::microseconds kSpin{5};
constexpr std::chrono::microseconds kLimit{100};

}  // namespace

void wait_for_library_lock() {
    g_waiters.waiting.fetch_add(1);
    pthread_mutex_lock(&g_trl_top.lock);
    g_waiters.served.fetch_add(1);
    g_waiters.waiting.fetch_sub(1);
}

void hand_over_library_lock() {
    // A read-modify-write reads the latest count, also one announced just
    // before the release.
    const uint32_t waiting = g_waiters.waiting.fetch_add(0);
    if (waiting == 0) return;
    // Every thread that waited at the release gets its turn, or the limit ends it.
    const uint32_t from = g_waiters.served.load();
    const auto all_in = [&] { return g_waiters.served.load() - from >= waiting || g_waiters.waiting.load() == 0; };
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    bool yielded = false;
    while (!all_in()) {
        const Clock::duration spent = Clock::now() - start;
        if (spent < kSpin) continue;
        if (yielded && spent >= kLimit) return;
        sched_yield();
        yielded = true;
    }
}

}  // namespace trl::detail
