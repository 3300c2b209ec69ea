// Whole numbers given on a tool's command line (byte counts, counts): the
// one reading both tools use, so that "-1", "1e3", " 5", "100x", "" or a
// value past 64 bits is refused rather than wrapped or cut.
#ifndef TRL_TOOLS_SHARED_NUMBER_H
#define TRL_TOOLS_SHARED_NUMBER_H

#include <cstdint>
#include <string>

namespace trl::tools {

// True when `text` is decimal digits only (no sign, no blanks) naming a value
// from `min` to `max`, stored in `value`; `value` is left alone otherwise.
bool parse_whole_number(const std::string &text, uint64_t min, uint64_t max, uint64_t &value);

// The refusal of `text` for `what` (an option or an argument's name):
// "--queue-limit takes a byte count from 4096 to 18446744073709551615, not '-1'".
// `noun` is "a byte count", "a number" and the like.
std::string whole_number_error(const std::string &what, const std::string &noun, const std::string &text,
                               uint64_t min, uint64_t max);

}  // namespace trl::tools

#endif  // TRL_TOOLS_SHARED_NUMBER_H
