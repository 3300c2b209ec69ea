// A moment in the process's local zone (TZ) as the tools read and write it:
// its calendar fields, its offset from UTC, and its ISO 8601 text.
#ifndef TRL_TOOLS_SHARED_LOCAL_TIME_H
#define TRL_TOOLS_SHARED_LOCAL_TIME_H

#include <cstdio>
#include <ctime>
#include <string>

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

}  // namespace trl::tools

#endif  // TRL_TOOLS_SHARED_LOCAL_TIME_H
