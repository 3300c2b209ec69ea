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

// A waiter tries the lock this long before it sleeps in it: longer than the
// loop thread's hold of one range's change set. A waiter asleep in the lock
// runs again only once the scheduler has woken it, which on a virtual
// machine's idle processor can take longer than the hold itself.
constexpr std::chrono::microseconds kWaitSpin{50};
// Between two tries: each try writes the lock's cache line, which the holder
// shares with the table's counts.
constexpr std::chrono::nanoseconds kTryEvery{1000};

using Clock = std::chrono::steady_clock;

// Whether this thread may run on more than one processor, so that one is
// left for the holder while it spins; on a single processor spinning only
// keeps the holder from running.
bool processor_left_for_holder() {
    thread_local const bool left = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
    }();
    return left;
}

// Tells the processor that this is a wait loop.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield" ::: "memory");
#elif defined(__powerpc__) || defined(__powerpc64__)
    __asm__ __volatile__("or 27,27,27" ::: "memory");
#else
    __asm__ __volatile__("" ::: "memory");
#endif
}

// Tries the lock for a bounded time, if this is the only announced waiter
// and a processor is left for the holder; true once it holds the lock. A
// waiter counts itself before it looks, so at most one spins at a time.
// Several waiters at once sleep in the lock as before: each would spin
// through the others' holds as well, and spinning beside many short holds
// only crowds the processors.
bool spin_for_library_lock() {
    if (g_waiters.waiting.load() > 1 || !processor_left_for_holder()) return false;
    const Clock::time_point start = Clock::now();
    Clock::time_point next_try = start;
    bool held = false;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= next_try) {
            if (pthread_mutex_trylock(&g_trl_top.lock) == 0) {
                held = true;
                break;
            }
            next_try = now + kTryEvery;
        }
        if (now - start >= kWaitSpin) break;
        cpu_relax();
    }
    return held;
}

}  // namespace

void wait_for_library_lock() {
    g_waiters.waiting.fetch_add(1);
    if (!spin_for_library_lock()) pthread_mutex_lock(&g_trl_top.lock);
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
