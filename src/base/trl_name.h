// Time-range names: at most 32 characters in a 33-byte field. One length
// test and one copy, so that every stored name is NUL-terminated and
// zero-padded after its NUL (stored names reach the wire whole).
#ifndef TRL_BASE_TRL_NAME_H
#define TRL_BASE_TRL_NAME_H

#include <cstring>

#include "trl/records.h"

namespace trl::detail {

constexpr std::size_t kNameMax = TRL_NAME_SIZE - 1;

// True for a non-null name of 1..32 characters; never reads past byte 33.
inline bool name_fits(const char *name) {
    return name != nullptr && name[0] != '\0' && strnlen(name, TRL_NAME_SIZE) <= kNameMax;
}

// Copies at most 32 characters and zeroes every byte after them.
inline void name_store(char (&field)[TRL_NAME_SIZE], const char *name) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, name, strnlen(name, kNameMax));
}

}  // namespace trl::detail

#endif  // TRL_BASE_TRL_NAME_H
