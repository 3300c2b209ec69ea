// Date-times of the tools built from their fields and back: the library's
// eight bytes (two-byte big-endian year first), a time of day (zero date
// part), "HH:MM" of one, calendar lengths, the struct tm of a wall time
// for mktime and timegm, and dates some days apart.
#ifndef TRL_TOOLS_SHARED_MIBTIME_FIELDS_H
#define TRL_TOOLS_SHARED_MIBTIME_FIELDS_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "trl.h"

namespace trl::tools {

// Year to minute; seconds and tenths zero.
inline trl_mibtime mibtime_of(int year, int month, int day, int hour, int minute) {
    trl_mibtime t{};
    t.octet[0] = static_cast<uint8_t>(year / 256);
    t.octet[1] = static_cast<uint8_t>(year % 256);
    t.octet[2] = static_cast<uint8_t>(month);
    t.octet[3] = static_cast<uint8_t>(day);
    t.octet[4] = static_cast<uint8_t>(hour);
    t.octet[5] = static_cast<uint8_t>(minute);
    return t;
}

inline trl_mibtime time_of_day(int hour, int minute) { return mibtime_of(0, 0, 0, hour, minute); }

// "HH:MM" of a value's hour and minute bytes (two digits each, whatever the byte).
inline std::string clock_text(const trl_mibtime &t) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", t.octet[4] % 100, t.octet[5] % 100);
    return buf;
}

inline bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

inline int days_in_month(int year, int month) {
    static constexpr int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(year) ? 29 : kLengths[month - 1];
}

// A wall time as struct tm; `isdst` -1 lets mktime find the zone's own.
inline std::tm wall_fields(int year, int month, int day, int hour, int minute, int isdst = -1) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = isdst;
    return tm;
}

// The calendar date `offset` days from the given one, normalised.
inline void shift_date(int &year, int &month, int &day, int offset) {
    std::tm tm = wall_fields(year, month, day + offset, 12, 0);   // noon: clear of any daylight-saving change
    timegm(&tm);
    year = tm.tm_year + 1900;
    month = tm.tm_mon + 1;
    day = tm.tm_mday;
}

// The Monday of the week (Monday to Sunday) that holds the given date.
inline void monday_of(int &year, int &month, int &day) {
    std::tm tm = wall_fields(year, month, day, 12, 0);
    timegm(&tm);
    shift_date(year, month, day, -((tm.tm_wday + 6) % 7));
}

}  // namespace trl::tools

#endif  // TRL_TOOLS_SHARED_MIBTIME_FIELDS_H
