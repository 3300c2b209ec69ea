// libFuzzer entry point of the schedule-file target.
#include <cstdio>
#include <cstdlib>

#include "schedule_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *error = trl::fuzz::run_schedule_input(data, size);
    if (error != nullptr) {
        std::fprintf(stderr, "check failed: %s\n", error);
        std::abort();
    }
    return 0;
}
