// Case 1, the floor: what every membership question pays before the library
// does anything of its own (tzset, then localtime_r of the same time_t).
#include <benchmark/benchmark.h>

#include <ctime>

#include "bench_common.h"

namespace {

void BM_Floor(benchmark::State &state) {
    const time_t moment = trl_bench::kQuestionTime;
    struct tm local {};
    for (auto _ : state) {
        tzset();
        localtime_r(&moment, &local);
        benchmark::DoNotOptimize(local);
    }
}
BENCHMARK(BM_Floor);

}  // namespace
