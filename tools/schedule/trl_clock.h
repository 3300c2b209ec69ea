// The tools' one clock for intervals: milliseconds that never go back,
// whatever happens to the wall clock.
#ifndef TRL_TOOLS_SCHEDULE_CLOCK_H
#define TRL_TOOLS_SCHEDULE_CLOCK_H

#include <cstdint>
#include <ctime>

namespace trl::tools {

inline int64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace trl::tools

#endif  // TRL_TOOLS_SCHEDULE_CLOCK_H
