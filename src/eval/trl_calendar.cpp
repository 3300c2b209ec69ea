// Calendar helpers: weekday names, month names, the weekday of a date, and
// the display texts of weekday masks and date-times. Pure functions.
#include <cstdio>
#include <cstring>

#include "eval/trl_calendar.h"
#include "trl/records.h"
#include "trl/membership.h"

extern "C" const char *const weekStr[8] = {"",         "Monday ",   "Tuesday ", "Wednesday ",
                                           "Thursday ", "Friday ", "Saturday ", "Sunday "};

namespace trl::detail {
namespace {

constexpr const char *kMonthName[12] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};

// Days of a common year before the first of month 1..12.
constexpr uint64_t kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Room of the date-time texts: 28 characters at most with any byte values.
constexpr std::size_t kDateTextSize = 29;

}  // namespace

const char *month_name(unsigned month) { return month >= 1 && month <= 12 ? kMonthName[month - 1] : "?"; }

const char *weekday_name(uint64_t day) { return day >= 1 && day <= 7 ? weekStr[day] : "? "; }

}  // namespace trl::detail

using namespace trl::detail;

extern "C" uint64_t trl_get_weekday(uint64_t year, uint64_t month, uint64_t day) {
    uint64_t yday = day;
    if (month >= 1 && month <= 12) yday += kDaysBefore[month - 1];
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (leap && month >= 3) yday += 1;
    const uint64_t p = year - 1;
    return (p + p / 4 - p / 100 + p / 400 + yday) % 7;
}

extern "C" void trl_get_week_str(uint32_t mask, char *text) {
    switch (mask) {
    case 127:
        std::strcpy(text, "Daily ");
        return;
    case 96:
        std::strcpy(text, "Weekend ");
        return;
    case 31:
        std::strcpy(text, "Weekdays ");
        return;
    default:
        break;
    }
    for (unsigned bit = 0; bit < 7; ++bit)
        if (mask & (1u << bit)) std::strcat(text, weekStr[bit + 1]);
}

extern "C" char *trl_time2str_no_sec(const trl_mibtime *value, char *text) {
    const uint8_t *o = value->octet;
    std::snprintf(text, kDateTextSize, "%d:%02d %d %s %4d ", o[4], o[5], o[3], month_name(o[2]), o[0] * 256 + o[1]);
    return text;
}

extern "C" char *trl_mibtime2str_no_sec(const trl_mibtime *value, char *text) {
    const uint8_t *o = value->octet;
    std::snprintf(text, kDateTextSize, "%02d:%02d %02d %s %04d ", o[4], o[5], o[3], month_name(o[2]),
                  o[0] * 256 + o[1]);
    return text;
}
