// Local time as trctl shows it: the process's own zone (TZ), the moments a
// wall-clock time stands for, and a moment written with its zone.
#ifndef TRL_TOOLS_TRCTL_TIME_H
#define TRL_TOOLS_TRCTL_TIME_H

#include <ctime>
#include <string>
#include <vector>

#include "tool_local_time.h"   // iso_text

namespace trl::tools {

// Where the zone comes from: "TZ=VALUE" when TZ is set, else "local" (the
// system's zone).
std::string zone_source();

// Writes a warning to stderr when TZ is set but names no zone the C library
// can read (tool_zone_check.h): the answers that follow are then in UTC.
void warn_about_zone();

// The zone in force at `t`: abbreviation and offset, "CEST (+0200)".
std::string zone_at(time_t t);
// The offset alone, "+02:00" (for ISO 8601 and JSON).
std::string iso_offset_at(time_t t);

// "YYYY-MM-DD HH:MM" of `t` in local time.
std::string wall_text(time_t t);

// Every moment at which the local clock reads the given minute, earliest
// first: none in the hour skipped when the clocks go forward, two in the
// hour repeated when they go back, else one.
std::vector<time_t> moments_at(int year, int month, int day, int hour, int minute);

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRCTL_TIME_H
