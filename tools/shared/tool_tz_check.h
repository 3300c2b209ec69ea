// Whether a TZ value names a zone the C library will use: a zone file (by
// name under the zone directory, or by absolute path) or a POSIX rule such
// as "CET-1CEST,M3.5.0,M10.5.0/3". Anything else is taken as UTC without a
// word, which the tools point out.
#ifndef TRL_TOOLS_SHARED_TOOL_TZ_CHECK_H
#define TRL_TOOLS_SHARED_TOOL_TZ_CHECK_H

#include <string>

namespace trl::tools {

// The zone files' directory when TZDIR does not name another.
constexpr const char kZoneDir[] = "/usr/share/zoneinfo";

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

// `tz` is the value of TZ (nullptr when unset), `zone_dir` the directory its
// names are looked up in.
TzCheck check_tz(const char *tz, const std::string &zone_dir = kZoneDir);

// True when `rule` is a whole POSIX TZ rule: std offset [dst [offset]
// [,start[/time],end[/time]]].
bool posix_tz_rule(const std::string &rule);

}  // namespace trl::tools

#endif  // TRL_TOOLS_SHARED_TOOL_TZ_CHECK_H
