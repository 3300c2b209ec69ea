#include "trctl_time.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tool_local_time.h"
#include "tool_mibtime_fields.h"
#include "tool_zone_check.h"
#include "trctl_text.h"

namespace trl::tools {

std::string zone_source() {
    const char *tz = std::getenv("TZ");
    return tz == nullptr ? "local" : std::string("TZ=") + tz;
}

void warn_about_zone() {
    const std::string problem = zone_problem(std::getenv("TZ"), std::getenv("TZDIR"));
    if (!problem.empty()) complain("warning: " + problem);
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

std::vector<time_t> moments_at(int year, int month, int day, int hour, int minute) {
    tzset();
    std::vector<time_t> found;
    // mktime reads the fields once as standard and once as summer time; a
    // reading is real when the moment it gives shows the same fields again.
    for (const int dst : {0, 1}) {
        std::tm tm = wall_fields(year, month, day, hour, minute, dst);
        const time_t t = mktime(&tm);
        const std::tm back = local_fields(t);
        if (back.tm_year == year - 1900 && back.tm_mon == month - 1 && back.tm_mday == day && back.tm_hour == hour &&
            back.tm_min == minute && std::find(found.begin(), found.end(), t) == found.end()) {
            found.push_back(t);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace trl::tools
