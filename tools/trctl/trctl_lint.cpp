// trctl check's warnings: the schedule's lint, printed like its errors, and
// what they make of the exit status.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "schedule_lint.h"
#include "tool_mibtime_fields.h"
#include "trctl_commands.h"
#include "trctl_text.h"

namespace trl::tools::trctl {

namespace {

// TRCTL_NOW, "YYYY-MM-DD HH:MM" local time, stands for the present moment
// the warnings are judged against (for tests and for looking ahead).
bool lint_now(time_t &now) {
    const char *given = std::getenv("TRCTL_NOW");
    if (given == nullptr || *given == '\0') {
        now = std::time(nullptr);
        return true;
    }
    int y = 0, m = 0, d = 0, h = 0, min = 0;
    char rest = 0;
    if (std::sscanf(given, "%4d-%2d-%2d %2d:%2d%c", &y, &m, &d, &h, &min, &rest) != 5 || m < 1 || m > 12 ||
        d < 1 || d > days_in_month(y, m) || h > 23 || min > 59 || y < 1 || h < 0 || min < 0) {
        return false;
    }
    std::tm tm = wall_fields(y, m, d, h, min);
    now = std::mktime(&tm);
    return now != static_cast<time_t>(-1);
}

}  // namespace

int report_lint(const Schedule &schedule, const std::string &shown, bool strict) {
    time_t now = 0;
    if (!lint_now(now)) {
        complain("TRCTL_NOW: expected 'YYYY-MM-DD HH:MM', not '" + std::string(std::getenv("TRCTL_NOW")) + "'");
        return kUsage;
    }
    const std::vector<ScheduleError> found = lint_schedule(schedule, shown, now);
    for (const ScheduleError &w : found) complain(w.text());
    if (strict && !found.empty()) {
        complain(shown + ": " + counted(found.size(), "warning") + ", a failure with --strict");
        return kNegative;
    }
    return kOk;
}

}  // namespace trl::tools::trctl
