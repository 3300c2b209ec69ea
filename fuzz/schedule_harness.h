// What the schedule fuzz target does with one input, shared with the unit
// test that replays its seed corpus: the input is the text of a schedule file.
#ifndef TRL_FUZZ_SCHEDULE_HARNESS_H
#define TRL_FUZZ_SCHEDULE_HARNESS_H

#include <cstddef>
#include <cstdint>

namespace trl::fuzz {

// Parses the text and tests that the table can hold it; a refused file must
// name a line of it. An accepted file
// must load into the library's (emptied) table exactly as parsed, and its
// printed form must read back as the same schedule and print the same.
// nullptr when every check held, else what broke.
const char *run_schedule_input(const uint8_t *data, size_t size);

}  // namespace trl::fuzz

#endif  // TRL_FUZZ_SCHEDULE_HARNESS_H
