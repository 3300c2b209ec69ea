// Printed views for the server's show request: the table with each time
// range's state, window and periods, and the memory counters. Every line is
// logged unconditionally; none of this takes the library lock.
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "eval/trl_calendar.h"
#include "base/trl_mibtime.h"
#include "base/trl_alloc.h"
#include "base/trl_counter_kinds.h"
#include "base/trl_log.h"
#include "trl/records.h"
#include "trl/store.h"
#include "trl/membership.h"
#include "trl/diag.h"

using namespace trl::detail;

namespace {

// Active or not right now; false when the clock cannot be read as local time.
bool active_now(const trl_time_range *time_range) {
    struct timeval now;
    std::memset(&now, 0, sizeof now);
    gettimeofday(&now, nullptr);
    // POSIX does not require localtime_r to load the time zone itself, so tzset makes the current
    // TZ setting take effect before the conversion.
    tzset();
    struct tm local;
    std::memset(&local, 0, sizeof local);
    const time_t seconds = now.tv_sec;
    if (localtime_r(&seconds, &local) == nullptr) return false;

    // tm_year counts from 1900, so 124 becomes 2024; the sum is made in long because a far time
    // can put tm_year close to INT_MAX.
    const long year = static_cast<long>(local.tm_year) + 1900;
    TRL_LOG_DETAIL("[TRL]:trl_show_designed_time_range time is %d-%d-%d %d:%d:%d\n", static_cast<int>(year),
                   local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    uint64_t weekday = trl_get_weekday(static_cast<uint64_t>(year), static_cast<uint64_t>(local.tm_mon + 1),
                                       static_cast<uint64_t>(local.tm_mday));
    // trl_get_weekday gives 0 for Sunday: for 7 January 2024 its sum is 2023 + 505 - 20 + 5 + 7 =
    // 2520, a multiple of 7. The membership test accepts only 1..7, so an unmapped Sunday would
    // show every range with periods as inactive.
    if (weekday == 0) weekday = 7;

    trl_mibtime value;
    mibtime_from_tm(&value, &local);
    // An error answer, such as a name not found, also reads as inactive. The test may zero the
    // date part of value, which is harmless to this local copy.
    return trl_is_datetime_in_time_range(time_range->name, &value, weekday) == TRL_IN_RANGE;
}

}  // namespace

extern "C" int trl_show_period(trl_period *period, void *arg) {
    (void)arg;
    char line[180] = {0};
    // Must start empty: trl_get_week_str appends with strcat unless the mask is 127, 96 or 31.
    char days[90] = {0};
    char start[16] = {0};
    char end[16] = {0};
    char end_day[30] = {0};

    trl_get_week_str(period->weekdays, days);
    std::snprintf(start, sizeof start, "%d:%02d ", period->start.octet[4], period->start.octet[5]);
    std::snprintf(end, sizeof end, "%d:%02d ", period->end.octet[4], period->end.octet[5]);
    // A days period leaves end_day empty and prints like "Weekdays 8:00 to 18:00"; another type
    // with mask 1 and end day 5 prints "Monday 8:00 to Friday 18:00".
    if (period->type != TRL_PERIOD_DAYS) std::snprintf(end_day, sizeof end_day, "%s", weekday_name(period->end_day));
    std::snprintf(line, sizeof line, "  periodic %s%sto %s%s", days, start, end_day, end);
    TRL_LOG("%s\r\n", line);
    return 0;
}

extern "C" int trl_show_designed_time_range(trl_time_range *time_range, void *arg) {
    (void)arg;
    char line[150] = {0};
    char piece[90] = {0};
    char date[30] = {0};

    if (active_now(time_range))
        std::snprintf(line, sizeof line, "\rtime-range entry: %s (active)\r\n", time_range->name);
    else
        std::snprintf(line, sizeof line, "\rtime-range entry: %s (inactive)\r\n", time_range->name);
    TRL_LOG("%s", line);

    std::memset(line, 0, sizeof line);
    std::strcpy(line, "  absolute ");
    // The helper returns the buffer it fills, and may write up to 29 bytes there, so date must not
    // shrink below that.
    std::snprintf(piece, sizeof piece, "start %s", trl_mibtime2str_no_sec(&time_range->start, date));
    // strncat's limit leaves out the NUL it adds, hence the extra - 1.
    std::strncat(line, piece, sizeof line - std::strlen(line) - 1);
    std::memset(date, 0, sizeof date);
    std::snprintf(piece, sizeof piece, "end %s", trl_mibtime2str_no_sec(&time_range->end, date));
    std::strncat(line, piece, sizeof line - std::strlen(line) - 1);
    TRL_LOG("%s\r\n", line);

    trl_period_walk_through(time_range, trl_show_period, nullptr);
    return 0;
}

extern "C" void trl_show_time_range(void) {
    TRL_LOG("Client %s:\n", g_trl_top.info.name);
    trl_time_range_walk_through(trl_show_designed_time_range, nullptr);
}

// Application threads change the counters while this runs on the loop
// thread, so each is read atomically.
extern "C" void trl_show_stat(void) {
    TRL_LOG("%s memory statistics:\n", g_trl_top.info.name);
    // One index picks both name and counter, so the two must keep the same order.
    for (int i = 0; i < TRL_MTYPE_COUNT; ++i)
        TRL_LOG("%-20s : %u\n", kCounterName[i], static_cast<unsigned>(count_of(i)));
}
