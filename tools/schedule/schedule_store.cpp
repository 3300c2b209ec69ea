// Loading a schedule into the library's store and asking the library's
// membership test about it, minute by minute for the week grid, which also
// marks the half hours that the local clock skips or shows twice.
#include "schedule_store.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "tool_local_time.h"
#include "tool_mibtime_fields.h"

namespace trl::tools {
namespace {

constexpr const char *kShortDays[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
// A half hour inside, partly inside and outside; the same when the clocks
// show it twice; one they skip.
constexpr char kCells[3] = {'#', '+', '.'};
constexpr char kTwiceCells[3] = {'=', '*', ':'};
constexpr char kSkippedCell = '~';

int weekday_of(int year, int month, int day) {
    const uint64_t w = trl_get_weekday(static_cast<uint64_t>(year), static_cast<uint64_t>(month),
                                       static_cast<uint64_t>(day));
    return w == 0 ? 7 : static_cast<int>(w);
}

}  // namespace

bool load_into_store(const Schedule &schedule, std::string &error) {
    for (const ScheduleRange &r : schedule.ranges) {
        const int rc = trl_create_time_range(r.name.c_str(), &r.start, &r.end);
        if (rc != TRL_OK) {
            error = "the library refused time range " + r.name + " (code " + std::to_string(rc) + ")";
            return false;
        }
        for (const SchedulePeriod &p : r.periods) {
            trl_period request = to_trl_period(p);
            int32_t code = 0;
            if (trl_create_period(r.name.c_str(), &request, &code) == nullptr) {
                error = "the library refused a period of " + r.name + " from line " + std::to_string(p.line) +
                        " (code " + std::to_string(code) + ")";
                return false;
            }
        }
    }
    return true;
}

int answer_at(const std::string &name, int year, int month, int day, int hour, int minute) {
    trl_mibtime value = mibtime_of(year, month, day, hour, minute);
    return trl_is_datetime_in_time_range(name.c_str(), &value, static_cast<uint64_t>(weekday_of(year, month, day)));
}

WeekAnswers week_answers(const std::string &name, int year, int month, int day) {
    WeekAnswers week;
    monday_of(year, month, day);
    week.year = year;
    week.month = month;
    week.day = day;
    week.inside.assign(kWeekMinutes, false);
    for (int d = 0; d < 7; ++d) {
        int y = year, m = month, dd = day;
        shift_date(y, m, dd, d);
        for (int minute = 0; minute < 24 * 60; ++minute) {
            week.inside[d * 24 * 60 + minute] = answer_at(name, y, m, dd, minute / 60, minute % 60) == TRL_IN_RANGE;
        }
    }
    return week;
}

namespace {

// The grid of `week`; with `marked`, a line of '^' under the marked half
// hours of each day that has any.
std::string grid_text(const std::string &name, const WeekAnswers &week, const std::vector<bool> *marked) {
    const int year = week.year, month = week.month, day = week.day;
    std::string out;
    // The dates of the week first: past 9999 a year has five digits, and all
    // rows (and the hour labels above them) start their grid in one column.
    struct Row {
        int year, month, day;
        std::string head;
    } rows[7];
    std::size_t width = 0;
    for (int d = 0; d < 7; ++d) {
        Row &r = rows[d];
        r.year = year;
        r.month = month;
        r.day = day;
        shift_date(r.year, r.month, r.day, d);
        char date[40];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", r.year, r.month, r.day);
        r.head = date;
        width = std::max(width, r.head.size());
    }
    out += std::string(4 + width + 1, ' ');
    for (int h = 0; h < 24; h += 2) {
        char label[8];
        std::snprintf(label, sizeof label, "%-4.2d", h);
        out += label;
    }
    while (out.back() == ' ') out.pop_back();
    out += "\n";
    bool skipped = false, repeated = false;   // cells of either kind drawn
    for (int d = 0; d < 7; ++d) {
        const int y = rows[d].year, m = rows[d].month, dd = rows[d].day;
        out += std::string(kShortDays[d]) + " " + std::string(width - rows[d].head.size(), ' ') + rows[d].head + " ";
        std::string marks;
        for (int cell = 0; cell < 48; ++cell) {
            // Only the minutes the local clock shows count; one it shows
            // twice has the same answer both times (the test reads the clock).
            int shown = 0, inside = 0, twice = 0;
            for (int minute = cell * 30; minute < cell * 30 + 30; ++minute) {
                const std::size_t moments = moments_at(y, m, dd, minute / 60, minute % 60).size();
                if (moments == 0) continue;
                ++shown;
                if (moments > 1) ++twice;
                if (week.inside[d * 24 * 60 + minute]) ++inside;
            }
            const int kind = inside == shown ? 0 : inside > 0 ? 1 : 2;   // inside, partly, outside
            if (shown == 0) {
                out += kSkippedCell;
                skipped = true;
            } else if (twice > 0) {
                out += kTwiceCells[kind];
                repeated = true;
            } else {
                out += kCells[kind];
            }
            marks += marked != nullptr && (*marked)[d * 48 + cell] ? '^' : ' ';
        }
        out += "\n";
        while (!marks.empty() && marks.back() == ' ') marks.pop_back();
        if (!marks.empty()) out += std::string(4 + width + 1, ' ') + marks + "\n";
    }
    char head[64];
    std::snprintf(head, sizeof head, "%d-%02d-%02d", year, month, day);
    return "time range " + name + ", week of Monday " + head + "  ('#' inside, '+' partly, '.' outside" +
           (skipped ? "; '~' the clocks skip it" : "") +
           (repeated ? "; '=' inside, '*' partly, ':' outside, the clocks show it twice" : "") +
           (marked != nullptr ? "; '^' below: the answer changes" : "") + ")\n" + out;
}

}  // namespace

std::string week_grid(const std::string &name, int year, int month, int day) {
    return grid_text(name, week_answers(name, year, month, day), nullptr);
}

std::string week_grid_marked(const std::string &name, const WeekAnswers &week, const std::vector<bool> &marked) {
    return grid_text(name, week, &marked);
}

}  // namespace trl::tools
