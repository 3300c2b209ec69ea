// The pool of freed period records: a stack threaded through their next
// field, under a spin guard held for a few instructions at a time.
#include "store/trl_period_pool.h"

#include <sched.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>

#include "base/trl_alloc.h"

#if defined(__SANITIZE_ADDRESS__)
#define TRL_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRL_POOL_ASAN 1
#endif
#endif
#ifdef TRL_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace trl::detail {
namespace {

std::atomic_flag g_busy = ATOMIC_FLAG_INIT;
trl_period *g_first = nullptr;  // under g_busy
int g_size = 0;                 // under g_busy

class PoolGuard {
public:
    PoolGuard() {
        while (g_busy.test_and_set(std::memory_order_acquire)) sched_yield();
    }
    ~PoolGuard() { g_busy.clear(std::memory_order_release); }
    PoolGuard(const PoolGuard &) = delete;
    PoolGuard &operator=(const PoolGuard &) = delete;
};

// A pooled record is freed memory to everyone but the pool: address
// sanitizer builds poison it up to its next field, so that a use after its
// deletion is still caught. The link stays readable for the leak checker,
// which follows the pool's chain only through memory it may read.
void set_hidden(trl_period *p, bool hidden) {
#ifdef TRL_POOL_ASAN
    if (hidden)
        ASAN_POISON_MEMORY_REGION(p, offsetof(trl_period, next));
    else
        ASAN_UNPOISON_MEMORY_REGION(p, offsetof(trl_period, next));
#else
    (void)p;
    (void)hidden;
#endif
}

}  // namespace

trl_period *period_block_take() {
    if (!alloc_attempt()) return nullptr;
    trl_period *p = nullptr;
    {
        PoolGuard guard;
        if (g_first != nullptr) {
            p = g_first;
            set_hidden(p, false);
            g_first = p->next;
            --g_size;
        }
    }
    if (p == nullptr) return static_cast<trl_period *>(std::calloc(1, sizeof(trl_period)));
    *p = trl_period{};
    return p;
}

void period_block_give(trl_period *p) {
    if (p == nullptr) return;
    {
        PoolGuard guard;
        if (g_size < kPeriodPoolMax) {
            p->next = g_first;
            set_hidden(p, true);
            g_first = p;
            ++g_size;
            return;
        }
    }
    release(p);
}

void period_pool_empty() {
    trl_period *first = nullptr;
    {
        PoolGuard guard;
        first = g_first;
        g_first = nullptr;
        g_size = 0;
    }
    while (first != nullptr) {
        set_hidden(first, false);
        trl_period *next = first->next;
        release(first);
        first = next;
    }
}

int period_pool_size() {
    PoolGuard guard;
    return g_size;
}

}  // namespace trl::detail
