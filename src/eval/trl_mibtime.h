// The 8-byte date-time value: one comparison, one copy and one builder from
// local calendar fields, shared by the store, the membership test and the
// show output so that every place orders and builds values the same way.
#ifndef TRL_EVAL_TRL_MIBTIME_H
#define TRL_EVAL_TRL_MIBTIME_H

#include <cstring>
#include <ctime>

#include "trl.h"

namespace trl::detail {

// Unsigned byte-wise comparison of all 8 bytes: the fields are big-endian and
// in decreasing significance, so this orders in-range values chronologically
// on any host. <0, 0, >0 as memcmp.
inline int mibtime_cmp(const trl_mibtime *a, const trl_mibtime *b) {
    return std::memcmp(a->octet, b->octet, sizeof a->octet);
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

#endif  // TRL_EVAL_TRL_MIBTIME_H
