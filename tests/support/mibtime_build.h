// Date-times and periods for tests, built from their fields: the library's
// eight bytes (two-byte big-endian year, month, day, hour, minute, second,
// tenths), a time of day (zero date part), a period record, and calendar
// moments as time_t in UTC or in the process's local zone.
#ifndef TRL_TESTS_SUPPORT_MIBTIME_BUILD_H
#define TRL_TESTS_SUPPORT_MIBTIME_BUILD_H

#include <cstdint>
#include <cstring>
#include <ctime>

#include "trl.h"

namespace trl::test {

inline trl_mibtime mibtime(unsigned year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
                           unsigned second = 0, unsigned tenths = 0) {
    trl_mibtime v{};
    v.octet[0] = static_cast<uint8_t>(year >> 8);
    v.octet[1] = static_cast<uint8_t>(year & 0xff);
    v.octet[2] = static_cast<uint8_t>(month);
    v.octet[3] = static_cast<uint8_t>(day);
    v.octet[4] = static_cast<uint8_t>(hour);
    v.octet[5] = static_cast<uint8_t>(minute);
    v.octet[6] = static_cast<uint8_t>(second);
    v.octet[7] = static_cast<uint8_t>(tenths);
    return v;
}

// A time of day, as periods hold it: zero date part.
inline trl_mibtime tod(unsigned hour, unsigned minute, unsigned second = 0) {
    return mibtime(0, 0, 0, hour, minute, second);
}

// A period from its fields, everything else zero: as the server sends it,
// or as a request to the store (`index` 0: the store numbers it).
inline trl_period period(uint32_t type, uint32_t weekdays, uint32_t end_day, trl_mibtime start, trl_mibtime end,
                         uint64_t index = 0) {
    trl_period p;
    std::memset(&p, 0, sizeof p);
    p.index = index;
    p.type = type;
    p.weekdays = weekdays;
    p.end_day = end_day;
    p.start = start;
    p.end = end;
    return p;
}

// Calendar fields as struct tm; tm_isdst -1 lets mktime find the zone's own.
inline std::tm calendar(int year, int month, int day, int hour, int minute, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return tm;
}

// The moment of a UTC calendar time.
inline time_t utc(int year, int month, int day, int hour, int minute, int second = 0) {
    std::tm tm = calendar(year, month, day, hour, minute, second);
    return timegm(&tm);
}

// The moment of a local calendar time (TZ), daylight saving as the zone has it.
inline time_t local_moment(int year, int month, int day, int hour, int minute, int second = 0) {
    std::tm tm = calendar(year, month, day, hour, minute, second);
    return mktime(&tm);
}

}  // namespace trl::test

#endif  // TRL_TESTS_SUPPORT_MIBTIME_BUILD_H
