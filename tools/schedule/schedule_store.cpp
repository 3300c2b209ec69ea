// Loading a schedule into the library's store and asking the library's
// membership test about it, minute by minute for the week grid.
#include "schedule_store.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "tool_mibtime_fields.h"

namespace trl::tools {
namespace {

constexpr const char *kShortDays[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// Normalised calendar date `offset` days from the given one.
void shift_date(int &year, int &month, int &day, int offset) {
    std::tm tm = wall_fields(year, month, day + offset, 12, 0);   // noon: clear of any daylight-saving change
    timegm(&tm);
    year = tm.tm_year + 1900;
    month = tm.tm_mon + 1;
    day = tm.tm_mday;
}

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

void date_days_later(int &year, int &month, int &day, int days) { shift_date(year, month, day, days); }

void monday_of(int &year, int &month, int &day) { shift_date(year, month, day, 1 - weekday_of(year, month, day)); }

namespace {

// The grid of `week`; with `marked`, a line of '^' under the marked half
// hours of each day that has any.
std::string grid_text(const std::string &name, const WeekAnswers &week, const std::vector<bool> *marked) {
    const int year = week.year, month = week.month, day = week.day;
    std::string out = "time range " + name + ", week of Monday " + std::to_string(year) + "-" +
                      (month < 10 ? "0" : "") + std::to_string(month) + "-" + (day < 10 ? "0" : "") +
                      std::to_string(day) + "  ('#' inside, '+' partly, '.' outside" +
                      (marked != nullptr ? "; '^' below: the answer changes" : "") + ")\n";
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
    for (int d = 0; d < 7; ++d) {
        out += std::string(kShortDays[d]) + " " + std::string(width - rows[d].head.size(), ' ') + rows[d].head + " ";
        std::string marks;
        for (int cell = 0; cell < 48; ++cell) {
            int inside = 0;
            for (int minute = cell * 30; minute < cell * 30 + 30; ++minute) {
                if (week.inside[d * 24 * 60 + minute]) ++inside;
            }
            out += inside == 30 ? '#' : inside > 0 ? '+' : '.';
            marks += marked != nullptr && (*marked)[d * 48 + cell] ? '^' : ' ';
        }
        out += "\n";
        while (!marks.empty() && marks.back() == ' ') marks.pop_back();
        if (!marks.empty()) out += std::string(4 + width + 1, ' ') + marks + "\n";
    }
    return out;
}

}  // namespace

std::string week_grid(const std::string &name, int year, int month, int day) {
    return grid_text(name, week_answers(name, year, month, day), nullptr);
}

std::string week_grid_marked(const std::string &name, const WeekAnswers &week, const std::vector<bool> &marked) {
    return grid_text(name, week, &marked);
}

}  // namespace trl::tools
