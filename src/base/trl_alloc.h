// Allocation of every library object: zeroed, counted by kind in
// g_trl_top.mem_count, and failable on purpose through a test seam that
// makes the Nth allocation from now fail.
#ifndef TRL_BASE_TRL_ALLOC_H
#define TRL_BASE_TRL_ALLOC_H

#include <cstddef>
#include <cstdint>

namespace trl::detail {

// Zeroed storage, or nullptr (out of memory, or an injected failure).
// Does not touch the counters: callers count the object once it is live.
void *alloc_zeroed(std::size_t size);
// One allocation attempt as the test seam counts it: false when it is the
// one made to fail. alloc_zeroed makes one; so does an allocator of the
// library's own that hands out storage it kept.
bool alloc_attempt();
void release(void *p);

// Raises or lowers mem_count[kind] atomically (the OTHER counter is changed
// outside the library lock); debug builds assert that a counter never goes
// below 0.
void count_up(int kind);
void count_down(int kind);
// Reads mem_count[kind] with the same atomic access as the changes, for
// readers that do not hold the library lock.
uint32_t count_of(int kind);

// Test seam: 0 turns injection off; n makes the nth allocation from now fail
// (and only that one). alloc_calls() counts every allocation attempt.
void alloc_fail_nth(unsigned n);
unsigned long alloc_calls();

}  // namespace trl::detail

#endif  // TRL_BASE_TRL_ALLOC_H
