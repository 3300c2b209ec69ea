// A moment in the process's local zone (TZ) as the tools read and write it:
// its calendar fields, its offset from UTC, its ISO 8601 text, and the
// moments a wall-clock minute stands for.
#ifndef TRL_TOOLS_SHARED_LOCAL_TIME_H
#define TRL_TOOLS_SHARED_LOCAL_TIME_H

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tool_mibtime_fields.h"

namespace trl::tools {

inline std::tm local_fields(time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// "+0200", or "+02:00" with `colon`.
inline std::string offset_text(long gmtoff, bool colon) {
    const char sign = gmtoff < 0 ? '-' : '+';
    const long a = gmtoff < 0 ? -gmtoff : gmtoff;
    char buf[48];   // room for any long, so that no compiler sees a cut
    std::snprintf(buf, sizeof buf, colon ? "%c%02ld:%02ld" : "%c%02ld%02ld", sign, a / 3600, a % 3600 / 60);
    return buf;
}

// "YYYY-MM-DDTHH:MM:SS+HH:MM" of `t` in local time.
inline std::string iso_text(time_t t) {
    const std::tm tm = local_fields(t);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf + offset_text(tm.tm_gmtoff, true);
}

// Every moment at which the local clock reads the given minute, earliest
// first: none in the hour skipped when the clocks go forward, two in the
// hour repeated when they go back, else one.
inline std::vector<time_t> moments_at(int year, int month, int day, int hour, int minute) {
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

#endif  // TRL_TOOLS_SHARED_LOCAL_TIME_H
