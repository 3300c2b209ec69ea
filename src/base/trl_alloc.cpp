// Zeroed allocation with a failure-injection countdown for tests.
#include "base/trl_alloc.h"

#include <atomic>
#include <cassert>
#include <cstdlib>

#include "trl/records.h"

namespace trl::detail {
namespace {
// Attempts left until the one that fails; 0 means injection is off.
std::atomic<unsigned> fail_countdown{0};
std::atomic<unsigned long> calls{0};
}  // namespace

bool alloc_attempt() {
    calls.fetch_add(1, std::memory_order_relaxed);
    unsigned n = fail_countdown.load(std::memory_order_relaxed);
    while (n != 0) {
        // A failed exchange reloads n, so concurrent attempts each take a distinct step. Armed
        // with 2, the first attempt stores 1 and succeeds, the second stores 0 and fails, and
        // later ones see 0 and succeed.
        if (fail_countdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return n != 1;
    }
    return true;
}

void *alloc_zeroed(std::size_t size) { return alloc_attempt() ? std::calloc(1, size) : nullptr; }

void release(void *p) { std::free(p); }

void count_up(int kind) { __atomic_add_fetch(&g_trl_top.mem_count[kind], 1u, __ATOMIC_RELAXED); }
void count_down(int kind) {
    // The assert tests the value this very decrement replaced, so concurrent changes cannot blur
    // it.
    const uint32_t before = __atomic_fetch_sub(&g_trl_top.mem_count[kind], 1u, __ATOMIC_RELAXED);
    assert(before > 0 && "a counter went below 0: an object freed that was never counted");
    (void)before;
}

uint32_t count_of(int kind) { return __atomic_load_n(&g_trl_top.mem_count[kind], __ATOMIC_RELAXED); }

// Replaces a countdown still in progress; the running total of calls is not reset.
void alloc_fail_nth(unsigned n) { fail_countdown.store(n, std::memory_order_relaxed); }
unsigned long alloc_calls() { return calls.load(std::memory_order_relaxed); }

}  // namespace trl::detail
