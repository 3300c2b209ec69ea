#include "trctl_time.h"

#include <cstdio>
#include <cstdlib>

#include "tool_local_time.h"
#include "tool_mibtime_fields.h"
#include "tool_zone_check.h"
#include "trctl_text.h"

namespace trl::tools {
namespace {

constexpr const char *kShortDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};   // by tm_wday

// The first moment of a wall date: its midnight, or the first minute after
// the clocks skipped it.
time_t day_start(int year, int month, int day) {
    for (int minute = 0; minute < 24 * 60; ++minute) {
        const std::vector<time_t> at = moments_at(year, month, day, minute / 60, minute % 60);
        if (!at.empty()) return at.front();
    }
    std::tm tm = wall_fields(year, month, day, 0, 0);
    return mktime(&tm);
}

}  // namespace

std::string zone_source() {
    const char *tz = std::getenv("TZ");
    return tz == nullptr ? "local" : std::string("TZ=") + tz;
}

void warn_about_zone() {
    const std::string problem = zone_problem(std::getenv("TZ"), std::getenv("TZDIR"));
    if (!problem.empty()) warn("warning: " + problem);
}

std::string zone_at(time_t t) {
    const std::tm tm = local_fields(t);
    return std::string(tm.tm_zone != nullptr ? tm.tm_zone : "?") + " (" + offset_text(tm.tm_gmtoff, false) + ")";
}

std::string iso_offset_at(time_t t) { return offset_text(local_fields(t).tm_gmtoff, true); }

std::string wall_text(time_t t) {
    const std::tm tm = local_fields(t);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min);
    return buf;
}

std::string week_zone_lines(int year, int month, int day) {
    monday_of(year, month, day);
    int next_year = year, next_month = month, next_day = day;
    shift_date(next_year, next_month, next_day, 7);
    const time_t start = day_start(year, month, day);
    const time_t end = day_start(next_year, next_month, next_day);
    // The zone just before the week: a change at its very start (the clocks
    // skipping Monday's midnight) is a change of the week's.
    std::string zone = zone_at(start - 1);
    std::string out = "zone: " + zone_source() + ", " + zone + "\n";
    // Minute by minute: the grid's resolution is finer than any change's.
    for (time_t t = start; t < end; t += 60) {
        const std::string now = zone_at(t);
        if (now == zone) continue;
        zone = now;
        const std::tm tm = local_fields(t);
        const bool again =
            moments_at(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min).front() != t;
        char head[64];
        std::snprintf(head, sizeof head, "%s %04d-%02d-%02d: ", kShortDays[tm.tm_wday], tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday);
        char from[32];
        std::snprintf(from, sizeof from, " from %02d:%02d", tm.tm_hour, tm.tm_min);
        out += head + now + from + (again ? ", the second time" : "") + "\n";
    }
    return out;
}

}  // namespace trl::tools
