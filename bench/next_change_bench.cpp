// Case 9: the next change of a range with 100 periods, through the public
// entry point, from the question moment (a Wednesday, 12:00 UTC).
#include <benchmark/benchmark.h>

#include <ctime>

#include "bench_store.h"

namespace {

// Slot 499 of the question table: 100 periods, every day, each within one
// hour other than the moment's; the answer turns at the next full hour.
bool build_next_hour() { return trl_bench::build_question_table(); }

// One range whose 100 periods all lie on the day before the moment's
// weekday, so every period looks six days ahead before it begins.
bool build_next_week(char (&name)[TRL_NAME_SIZE]) {
    trl_bench::table_clear();
    trl_bench::TableLock guard;
    trl_bench::table_name(name, TRL_TIME_RANGE_MAX - 1);
    const trl_mibtime start = trl_bench::window_start(), end = trl_bench::window_end();
    if (trl_create_time_range(name, &start, &end) != 0) return false;
    const time_t moment = trl_bench::kQuestionTime;
    struct tm local {};
    localtime_r(&moment, &local);
    const int weekday = local.tm_wday == 0 ? 7 : local.tm_wday;  // 1 Monday .. 7 Sunday
    const uint32_t day_before = 1u << ((weekday + 5) % 7);
    for (int k = 0; k < TRL_PERIOD_MAX; ++k) {
        trl_period p = trl_bench::missing_period(k, 12);
        p.weekdays = day_before;
        int32_t code = 0;
        if (trl_create_period(name, &p, &code) == nullptr || code != 0) return false;
    }
    return true;
}

void next_change(benchmark::State &state, const char *name) {
    const time_t from = trl_bench::kQuestionTime;
    time_t when = 0;
    int after = 0;
    if (trl_next_time_range_change(name, from, &when, &after) != 0 || after != TRL_IN_RANGE) {
        state.SkipWithError("unexpected answer");
        return;
    }
    state.counters["seconds_ahead"] = static_cast<double>(when - from);
    for (auto _ : state) {
        benchmark::DoNotOptimize(trl_next_time_range_change(name, from, &when, &after));
        benchmark::DoNotOptimize(when);
    }
    trl_bench::table_clear();
}

void BM_NextChangeNextHour(benchmark::State &state) {
    char name[TRL_NAME_SIZE];
    trl_bench::table_name(name, TRL_TIME_RANGE_MAX - 1);
    if (!build_next_hour()) {
        state.SkipWithError("the store refused the benchmark table");
        return;
    }
    next_change(state, name);
}

void BM_NextChangeNextWeek(benchmark::State &state) {
    char name[TRL_NAME_SIZE];
    if (!build_next_week(name)) {
        state.SkipWithError("the store refused the benchmark table");
        return;
    }
    next_change(state, name);
}

// The same with TZ set to a rule, where the clock conversions the search
// makes cost little and its own work stands out.
void BM_NextChangeNextHourTzRule(benchmark::State &state) {
    trl::test::ZoneGuard tz(trl_bench::kTzRule);
    BM_NextChangeNextHour(state);
}

void BM_NextChangeNextWeekTzRule(benchmark::State &state) {
    trl::test::ZoneGuard tz(trl_bench::kTzRule);
    BM_NextChangeNextWeek(state);
}

BENCHMARK(BM_NextChangeNextHour);
BENCHMARK(BM_NextChangeNextWeek);
BENCHMARK(BM_NextChangeNextHourTzRule);
BENCHMARK(BM_NextChangeNextWeekTzRule);

}  // namespace
