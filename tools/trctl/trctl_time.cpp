#include "trctl_time.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "trl_mibtime_fields.h"

namespace trl::tools {
namespace {

std::tm local(time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::string offset_text(long gmtoff, bool colon) {
    const char sign = gmtoff < 0 ? '-' : '+';
    const long a = gmtoff < 0 ? -gmtoff : gmtoff;
    char buf[16];
    std::snprintf(buf, sizeof buf, colon ? "%c%02ld:%02ld" : "%c%02ld%02ld", sign, a / 3600, a % 3600 / 60);
    return buf;
}

}  // namespace

std::string zone_source() {
    const char *tz = std::getenv("TZ");
    return tz == nullptr ? "local" : std::string("TZ=") + tz;
}

std::string zone_at(time_t t) {
    const std::tm tm = local(t);
    return std::string(tm.tm_zone != nullptr ? tm.tm_zone : "?") + " (" + offset_text(tm.tm_gmtoff, false) + ")";
}

std::string iso_offset_at(time_t t) { return offset_text(local(t).tm_gmtoff, true); }

std::string wall_text(time_t t) {
    const std::tm tm = local(t);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min);
    return buf;
}

std::string iso_text(time_t t) {
    const std::tm tm = local(t);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf + offset_text(tm.tm_gmtoff, true);
}

std::vector<time_t> moments_at(int year, int month, int day, int hour, int minute) {
    tzset();
    std::vector<time_t> found;
    // mktime reads the fields once as standard and once as summer time; a
    // reading is real when the moment it gives shows the same fields again.
    for (const int dst : {0, 1}) {
        std::tm tm = wall_fields(year, month, day, hour, minute, dst);
        const time_t t = mktime(&tm);
        const std::tm back = local(t);
        if (back.tm_year == year - 1900 && back.tm_mon == month - 1 && back.tm_mday == day && back.tm_hour == hour &&
            back.tm_min == minute && std::find(found.begin(), found.end(), t) == found.end()) {
            found.push_back(t);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace trl::tools
