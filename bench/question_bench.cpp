// Cases 2 to 4 (and 2z to 4z with TZ set to a rule): one membership question through the public entry point,
// measured in pairs with the floor. Each iteration times a few floor calls
// and then as many questions, back to back, so that both see the same
// machine state; the ratio of the two sums is what the library adds to the
// clock conversion every question makes, and load elsewhere on the machine
// falls on both alike.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

#include "bench_store.h"

namespace {

using Clock = std::chrono::steady_clock;

// Calls per half of an iteration: enough to make the clock reads negligible
// (about 0.05 % of a half), few enough that both halves share one moment.
constexpr int kPerHalf = 4;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Asks about the name of `slot` in the question table with only its first
// `filled` slots kept.
void ask(benchmark::State &state, int slot, int expected, int filled = TRL_TIME_RANGE_MAX) {
    if (!trl_bench::build_question_table()) {
        state.SkipWithError("the store refused the benchmark table");
        return;
    }
    if (filled < TRL_TIME_RANGE_MAX) {
        trl_bench::TableLock guard;
        for (int i = filled; i < TRL_TIME_RANGE_MAX; ++i) trl_del_time_range(g_time_range[i]->name);
    }
    char name[TRL_NAME_SIZE];
    trl_bench::table_name(name, slot);
    const time_t moment = trl_bench::kQuestionTime;
    if (trl_is_time_in_time_range(name, &moment) != expected) {
        state.SkipWithError("unexpected answer");
        return;
    }
    struct tm local {};
    double floor_s = 0, question_s = 0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < kPerHalf; ++i) {
            tzset();
            localtime_r(&moment, &local);
            benchmark::DoNotOptimize(local);
        }
        const Clock::time_point t1 = Clock::now();
        for (int i = 0; i < kPerHalf; ++i) benchmark::DoNotOptimize(trl_is_time_in_time_range(name, &moment));
        const Clock::time_point t2 = Clock::now();
        floor_s += seconds(t1 - t0);
        question_s += seconds(t2 - t1);
        state.SetIterationTime(seconds(t2 - t1) / kPerHalf);
    }
    const double calls = static_cast<double>(state.iterations()) * kPerHalf;
    state.counters["question_ns"] = question_s / calls * 1e9;
    state.counters["floor_ns"] = floor_s / calls * 1e9;
    state.counters["vs_floor"] = question_s / floor_s;
    trl_bench::table_clear();
}

// A name in slot 0 with one period that holds the moment: answer 0.
void BM_QuestionTypical(benchmark::State &state) { ask(state, 0, TRL_IN_RANGE); }
// All 500 slots share a 24-character prefix; the name is in slot 499, whose
// 100 periods all miss: answer 1 after every period.
void BM_QuestionWorst(benchmark::State &state) { ask(state, TRL_TIME_RANGE_MAX - 1, TRL_NOT_IN_RANGE); }
// Same table, a name with the shared prefix that no slot holds: answer 2.
void BM_QuestionAbsent(benchmark::State &state) { ask(state, TRL_TIME_RANGE_MAX, TRL_RANGE_ERROR); }

// The same three questions with TZ set to a POSIX rule (see kTzRule).
void BM_QuestionTypicalTzRule(benchmark::State &state) {
    trl::test::ZoneGuard tz(trl_bench::kTzRule);
    ask(state, 0, TRL_IN_RANGE);
}
void BM_QuestionWorstTzRule(benchmark::State &state) {
    trl::test::ZoneGuard tz(trl_bench::kTzRule);
    ask(state, TRL_TIME_RANGE_MAX - 1, TRL_NOT_IN_RANGE);
}
void BM_QuestionAbsentTzRule(benchmark::State &state) {
    trl::test::ZoneGuard tz(trl_bench::kTzRule);
    ask(state, TRL_TIME_RANGE_MAX, TRL_RANGE_ERROR);
}

// Not judged: the absent question with TZ set to the rule, on the question
// table with only its first N slots kept (the same records, the rest of the
// slots null). The cost per filled slot shows where the records stop fitting
// in the first-level data cache (about 64 bytes of cache each).
void BM_QuestionAbsentFilledTzRule(benchmark::State &state) {
    trl::test::ZoneGuard tz(trl_bench::kTzRule);
    ask(state, TRL_TIME_RANGE_MAX, TRL_RANGE_ERROR, static_cast<int>(state.range(0)));
}

// The reported time is that of one question (manual time: the floor halves
// are left out of it).
BENCHMARK(BM_QuestionTypical)->UseManualTime();
BENCHMARK(BM_QuestionWorst)->UseManualTime();
BENCHMARK(BM_QuestionAbsent)->UseManualTime();
BENCHMARK(BM_QuestionTypicalTzRule)->UseManualTime();
BENCHMARK(BM_QuestionWorstTzRule)->UseManualTime();
BENCHMARK(BM_QuestionAbsentTzRule)->UseManualTime();
BENCHMARK(BM_QuestionAbsentFilledTzRule)->UseManualTime()->Arg(0)->Arg(100)->Arg(200)->Arg(300)->Arg(400)->Arg(450)->Arg(500);

}  // namespace
