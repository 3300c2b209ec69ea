// The 8-byte date-time value: one comparison, one copy and one builder from
// local calendar fields, shared by the store, the membership test and the
// show output so that every place orders and builds values the same way.
#ifndef TRL_BASE_TRL_MIBTIME_H
#define TRL_BASE_TRL_MIBTIME_H

#include <cstring>
#include <ctime>

#include "base/be.h"
#include "trl/records.h"

namespace trl::detail {

// The 8 bytes as one integer, byte 0 most significant, built from the bytes
// so that it is the same on either byte order. Unsigned integer order is
// then the unsigned byte-wise order of memcmp, which orders in-range values
// chronologically.
inline uint64_t mibtime_key(const trl_mibtime *v) { return get_u64(v->octet); }

// Comparison of all 8 bytes: <0, 0, >0 as memcmp, with the same signs.
inline int mibtime_cmp(const trl_mibtime *a, const trl_mibtime *b) {
    const uint64_t ka = mibtime_key(a), kb = mibtime_key(b);
    return (ka > kb) - (ka < kb);
}

inline void mibtime_copy(trl_mibtime *to, const trl_mibtime *from) {
    std::memcpy(to->octet, from->octet, sizeof to->octet);
}

// The date part (year, month, day) is bytes 0..3.
inline void mibtime_clear_date(trl_mibtime *value) { std::memset(value->octet, 0, 4); }

// From broken-down local time; seconds and tenths stay 0, so a minute is the
// finest unit of every comparison against a built value.
inline void mibtime_from_tm(trl_mibtime *value, const struct tm *tm) {
    std::memset(value->octet, 0, sizeof value->octet);
    const long year = static_cast<long>(tm->tm_year) + 1900;
    value->octet[0] = static_cast<uint8_t>(static_cast<unsigned long>(year) >> 8);
    value->octet[1] = static_cast<uint8_t>(static_cast<unsigned long>(year) & 0xffu);
    value->octet[2] = static_cast<uint8_t>(tm->tm_mon + 1);
    value->octet[3] = static_cast<uint8_t>(tm->tm_mday);
    value->octet[4] = static_cast<uint8_t>(tm->tm_hour);
    value->octet[5] = static_cast<uint8_t>(tm->tm_min);
}

}  // namespace trl::detail

#endif  // TRL_BASE_TRL_MIBTIME_H
