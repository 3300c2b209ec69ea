// Whether a TZ value names a zone the C library can read: a zone file (an
// absolute path, or a name under TZDIR or /usr/share/zoneinfo, after an
// optional ':') or a POSIX TZ rule. Anything else the C library quietly reads
// as UTC, under a name made of the value's first letters.
#ifndef TRL_TOOLS_SHARED_ZONE_CHECK_H
#define TRL_TOOLS_SHARED_ZONE_CHECK_H

#include <string>

namespace trl::tools {

// The directory relative zone names are looked up in: `tzdir` when set and
// not empty, else /usr/share/zoneinfo.
std::string zone_directory(const char *tzdir);

// True when `name` (without the ':') is a zone file: a regular file that
// starts with the zone-file magic "TZif".
bool zone_file_named(const std::string &name, const std::string &directory);

// True for a whole POSIX TZ rule: std offset [dst [offset] [,start[/time],end[/time]]],
// names of at least three letters or <quoted>, offsets [+-]hh[:mm[:ss]] up to
// 24 hours, dates Jn (1-365), n (0-365) or Mm.w.d, times up to 167 hours.
bool posix_tz_rule(const std::string &rule);

// Empty when TZ is unset (`tz` null), names a zone file or is a POSIX rule;
// else one sentence that says what the C library makes of it instead.
std::string zone_problem(const char *tz, const char *tzdir);

// What a TZ value (`tz` null when unset) names, for a report that says so.
enum class TzKind {
    kUnset,      // TZ unset: the system's zone (/etc/localtime)
    kZoneFile,   // `file` is the zone file it names
    kPosixRule,  // a valid POSIX rule
    kUnknown,    // neither: the C library answers in UTC
};
struct TzCheck {
    TzKind kind = TzKind::kUnset;
    std::string file;
};
TzCheck check_tz(const char *tz, const std::string &directory);

}  // namespace trl::tools

#endif  // TRL_TOOLS_SHARED_ZONE_CHECK_H
