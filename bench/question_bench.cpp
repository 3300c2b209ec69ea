// Cases 2 to 4: one membership question through the public entry point, in
// the same run as the floor, so that their ratio shows what the library adds
// to the clock conversion every question makes.
#include <benchmark/benchmark.h>

#include <ctime>

#include "bench_store.h"

namespace {

void ask(benchmark::State &state, int slot, int expected) {
    if (!trl_bench::build_question_table()) {
        state.SkipWithError("the store refused the benchmark table");
        return;
    }
    char name[TRL_NAME_SIZE];
    trl_bench::table_name(name, slot);
    const time_t moment = trl_bench::kQuestionTime;
    if (trl_is_time_in_time_range(name, &moment) != expected) {
        state.SkipWithError("unexpected answer");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(trl_is_time_in_time_range(name, &moment));
    trl_bench::table_clear();
}

// A name in slot 0 with one period that holds the moment: answer 0.
void BM_QuestionTypical(benchmark::State &state) { ask(state, 0, TRL_IN_RANGE); }
// All 500 slots share a 24-character prefix; the name is in slot 499, whose
// 100 periods all miss: answer 1 after every period.
void BM_QuestionWorst(benchmark::State &state) { ask(state, TRL_TIME_RANGE_MAX - 1, TRL_NOT_IN_RANGE); }
// Same table, a name with the shared prefix that no slot holds: answer 2.
void BM_QuestionAbsent(benchmark::State &state) { ask(state, TRL_TIME_RANGE_MAX, TRL_RANGE_ERROR); }

BENCHMARK(BM_QuestionTypical);
BENCHMARK(BM_QuestionWorst);
BENCHMARK(BM_QuestionAbsent);

}  // namespace
