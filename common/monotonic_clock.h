// The one clock for intervals: milliseconds that never go back, whatever
// happens to the wall clock. Read through clock_gettime, so that a test shim
// preloaded into a program can move it.
#ifndef TRL_COMMON_MONOTONIC_CLOCK_H
#define TRL_COMMON_MONOTONIC_CLOCK_H

#include <cstdint>
#include <ctime>

namespace trl::common {

// 0 should the clock be unreadable.
inline int64_t monotonic_ms() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace trl::common

#endif  // TRL_COMMON_MONOTONIC_CLOCK_H
