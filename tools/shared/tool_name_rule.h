// Time-range names as the tools handle them: the longest name the library's
// 33-byte field holds, the bytes a name may not contain, and the copy of a
// name into a message field.
#ifndef TRL_TOOLS_SHARED_NAME_RULE_H
#define TRL_TOOLS_SHARED_NAME_RULE_H

#include <cstddef>
#include <cstring>
#include <string>

#include "trl.h"

namespace trl::tools {

constexpr std::size_t kMaxNameLength = TRL_NAME_SIZE - 1;

// Bytes 0x00 to 0x1f and 0x7f: such a name could not be typed or printed,
// and a NUL would cut it short in the library's table and on the wire,
// where two names would become one.
constexpr bool is_control_byte(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Position (from 1) of the first control byte of a name, 0 when it has none.
inline std::size_t control_byte_in(const std::string &name) {
    for (std::size_t i = 0; i < name.size(); ++i)
        if (is_control_byte(static_cast<unsigned char>(name[i]))) return i + 1;
    return 0;
}

// Copies at most kMaxNameLength bytes of `name` and zeroes every byte after
// them, so that a field always ends in NUL and reaches the wire whole.
inline void fill_name_field(char (&field)[TRL_NAME_SIZE], const std::string &name) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, name.data(), name.size() < kMaxNameLength ? name.size() : kMaxNameLength);
}

}  // namespace trl::tools

#endif  // TRL_TOOLS_SHARED_NAME_RULE_H
