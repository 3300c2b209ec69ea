/*
 * Reads an unsigned decimal strictly, range included, and words the matching refusal.
 */
#include "tool_number.h"

namespace trl::tools {

bool parse_whole_number(const std::string &text, uint64_t min, uint64_t max, uint64_t &value) {
    if (text.empty()) return false;
    uint64_t v = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(ch - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap: with v at
        // 1844674407370955161 a next digit 5 still fits and gives the largest 64-bit value, while
        // 6 is refused.
        if (v > (UINT64_MAX - digit) / 10) return false;   // past 64 bits
        v = v * 10 + digit;
    }
    if (v < min || v > max) return false;
    value = v;
    return true;
}

std::string whole_number_error(const std::string &what, const std::string &noun, const std::string &text,
                               uint64_t min, uint64_t max) {
    return what + " takes " + noun + " from " + std::to_string(min) + " to " + std::to_string(max) + ", not '" +
           text + "'";
}

}  // namespace trl::tools
