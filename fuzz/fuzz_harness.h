// What every fuzz target does with one input, shared with the unit test that
// replays the seed corpus: the input picks the callback's behaviour (first
// byte) and the payload bytes, whose count is the room.
#ifndef TRL_FUZZ_FUZZ_HARNESS_H
#define TRL_FUZZ_FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>

namespace trl::fuzz {

enum class Target { Header, LibShow, LibDebug, ClientInfo, TimeRange, Period };

struct TargetName {
    Target target;
    const char *name;  // also the corpus directory
};
extern const TargetName kTargets[6];

// Runs one input through the target and checks it against an independent
// reading of the same bytes. nullptr when every check held, else the first
// broken check.
const char *run_input(Target target, const uint8_t *data, size_t size);

}  // namespace trl::fuzz

#endif  // TRL_FUZZ_FUZZ_HARNESS_H
