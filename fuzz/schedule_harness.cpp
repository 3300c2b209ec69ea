// One schedule file through the parser (with the test that the table can hold
// what it accepts), the store loader and the printer.
// The table is emptied before and after each input, so inputs do not meet.
#include "schedule_harness.h"

#include <cstring>
#include <string>

#include "trl.h"
#include "schedule.h"
#include "schedule_fit.h"
#include "schedule_print.h"
#include "schedule_store.h"

namespace trl::fuzz {
namespace {

// Owns the text of the latest failure; the pointer that failed() returns points into it, so the
// next failed() call overwrites or invalidates it.
std::string g_error;

// Lets a check store its message and return it in one statement; nullptr stays reserved for "every
// check held".
const char *failed(const std::string &what) {
    g_error = what;
    return g_error.c_str();
}

void empty_table() {
    // Visits each slot by index and skips the empty ones, so it does not matter where in the table
    // the records sit.
    for (int i = 0; i < TRL_TIME_RANGE_MAX; ++i) {
        if (g_time_range[i] == nullptr) continue;
        // Deletion goes by name, and the name is copied out first so that the argument does not
        // point into the record being deleted.
        char name[TRL_NAME_SIZE];
        std::memcpy(name, g_time_range[i]->name, sizeof name);
        trl_del_time_range(name);
    }
}

int used_slots() {
    int n = 0;
    for (const trl_time_range *tr : g_time_range) n += tr != nullptr;
    return n;
}

std::string bytes_of(const trl_mibtime &t) {
    std::string out;
    for (uint8_t b : t.octet) out += std::to_string(b) + " ";
    return out;
}

// The table holds the schedule: one record per range under its exact name,
// its window, and its periods newest first.
const char *check_table(const tools::Schedule &schedule) {
    // Equal counts, together with the lookup of each name below, rule out leftover records. Two
    // ranges sharing one record would leave the table short: 3 ranges in 2 slots fails here.
    if (used_slots() != static_cast<int>(schedule.ranges.size())) {
        return failed("the table holds " + std::to_string(used_slots()) + " ranges, the file " +
                      std::to_string(schedule.ranges.size()));
    }
    if (g_trl_top.mem_count[TRL_MTYPE_TIME_RANGE] != schedule.ranges.size()) {
        return failed("time-range counter " + std::to_string(g_trl_top.mem_count[TRL_MTYPE_TIME_RANGE]));
    }
    std::size_t periods = 0;
    for (const tools::ScheduleRange &r : schedule.ranges) {
        const trl_time_range *tr = trl_lookup_time_range(r.name.c_str());
        if (tr == nullptr) return failed("range " + r.name + " is not in the table");
        // The lookup takes a C string, so the stored name is compared again over its full length,
        // which shows a name cut short on either side.
        if (std::strlen(tr->name) != r.name.size() || r.name.compare(tr->name) != 0) {
            return failed("range '" + r.name + "' is stored as '" + tr->name + "'");
        }
        if (std::memcmp(tr->start.octet, r.start.octet, 8) != 0 || std::memcmp(tr->end.octet, r.end.octet, 8) != 0) {
            return failed("range " + r.name + ": window " + bytes_of(tr->start) + "- " + bytes_of(tr->end));
        }
        if (tr->period_count != static_cast<int32_t>(r.periods.size())) {
            return failed("range " + r.name + ": " + std::to_string(tr->period_count) + " periods stored, " +
                          std::to_string(r.periods.size()) + " parsed");
        }
        // The parsed periods are in file order and the list is newest first, so k counts down:
        // with 3 periods the list head is compared with periods[2], then [1], then [0].
        std::size_t k = r.periods.size();
        for (const trl_period *p = tr->periods; p != nullptr; p = p->next) {
            // Tested before the decrement, since k is unsigned and would wrap below 0 and index
            // far outside the vector.
            if (k == 0) return failed("range " + r.name + ": period list longer than its count");
            const tools::SchedulePeriod &want = r.periods[--k];
            if (p->type != want.type || p->weekdays != want.weekdays || p->end_day != want.end_day ||
                std::memcmp(p->start.octet, want.start.octet, 8) != 0 ||
                std::memcmp(p->end.octet, want.end.octet, 8) != 0) {
                return failed("range " + r.name + ": period from line " + std::to_string(want.line) +
                              " stored otherwise");
            }
        }
        if (k != 0) return failed("range " + r.name + ": period list shorter than its count");
        periods += r.periods.size();
    }
    // The counter covers the whole table, so it is compared with the sum over all ranges; this
    // shows a period that is counted but hangs on no range's list.
    if (g_trl_top.mem_count[TRL_MTYPE_PERIOD] != periods) {
        return failed("period counter " + std::to_string(g_trl_top.mem_count[TRL_MTYPE_PERIOD]));
    }
    return nullptr;
}

// Expects an empty table, because check_table compares totals with this schedule alone. After the
// load it takes the schedule through print, parse and print again.
const char *check_accepted(const tools::Schedule &schedule) {
    std::string why;
    if (!tools::load_into_store(schedule, why)) return failed("accepted file does not load: " + why);
    if (const char *error = check_table(schedule)) return error;

    const std::string printed = tools::schedule_text(schedule);
    tools::Schedule again;
    tools::ScheduleError error;
    if (!tools::parse_schedule_text(printed, "printed", again, error)) {
        return failed("printed form refused: " + error.text());
    }
    const std::string difference = tools::schedule_difference(schedule, again);
    if (!difference.empty()) return failed("printed form reads back otherwise: " + difference);
    // The text must also be stable, which does not depend on what schedule_difference compares.
    if (tools::schedule_text(again) != printed) return failed("printed form prints otherwise");
    return nullptr;
}

}  // namespace

const char *run_schedule_input(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    tools::Schedule schedule;
    tools::ScheduleError error;
    // The fit test runs only on a schedule that parsed, so `error` comes from whichever step
    // refused.
    if (!tools::parse_schedule_text(text, "fuzz.sched", schedule, error) ||
        !tools::check_store_fit(schedule, "fuzz.sched", error)) {
        int lines = 1;
        for (char c : text) lines += c == '\n';
        if (error.file != "fuzz.sched" || error.line < 1 || error.line > lines || error.message.empty()) {
            return failed("refusal without a line of the file: " + error.text());
        }
        // A refusal that names a valid line is a correct outcome, and the table has not been
        // touched.
        return nullptr;
    }
    empty_table();
    const char *result = check_accepted(schedule);
    // Runs after a failed check too; `result` stays valid because emptying does not write g_error.
    empty_table();
    // Looked at only when nothing failed before, so the first failure's message is not
    // overwritten.
    if (result == nullptr && (used_slots() != 0 || g_trl_top.mem_count[TRL_MTYPE_PERIOD] != 0 ||
                              g_trl_top.mem_count[TRL_MTYPE_TIME_RANGE] != 0)) {
        return failed("the table did not empty");
    }
    return result;
}

}  // namespace trl::fuzz
