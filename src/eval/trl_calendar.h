// Name lookups that never read outside their tables: "?" stands for a
// month or weekday that has no name.
#ifndef TRL_EVAL_TRL_CALENDAR_H
#define TRL_EVAL_TRL_CALENDAR_H

#include <cstdint>

namespace trl::detail {

// "January" .. "December", or "?" outside 1..12.
const char *month_name(unsigned month);
// weekStr[day] ("Monday " .. "Sunday ", with the trailing blank), or "? "
// outside 1..7.
const char *weekday_name(uint64_t day);

}  // namespace trl::detail

#endif  // TRL_EVAL_TRL_CALENDAR_H
