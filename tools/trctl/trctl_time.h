// Local time as trctl shows it: the process's own zone (TZ), the moments a
// wall-clock time stands for, and a moment written with its zone.
#ifndef TRL_TOOLS_TRCTL_TIME_H
#define TRL_TOOLS_TRCTL_TIME_H

#include <ctime>
#include <string>
#include <vector>

#include "tool_local_time.h"   // iso_text, moments_at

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

// The zone lines under a week grid, for the week (Monday to Sunday) that
// holds the given date: "zone: SOURCE, ZONE" with the zone in force just before
// it starts, then a line
// for each change of zone within the week, "Sun 2026-03-29: CEST (+0200)
// from 03:00" (", the second time" when that wall time occurred before).
std::string week_zone_lines(int year, int month, int day);

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRCTL_TIME_H
