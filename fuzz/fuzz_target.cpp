// libFuzzer entry point; TRL_FUZZ_TARGET names the target this executable runs.
#include <cstdio>
#include <cstdlib>

#include "fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *error = trl::fuzz::run_input(trl::fuzz::Target::TRL_FUZZ_TARGET, data, size);
    if (error != nullptr) {
        std::fprintf(stderr, "check failed: %s\n", error);
        std::abort();
    }
    return 0;
}
