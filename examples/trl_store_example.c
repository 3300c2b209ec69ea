/* A small tour of the local store without a server: three time ranges with
 * periods, then membership answers for now and for a few chosen moments.
 * An application that runs with the server calls trl_init instead of
 * setting up the lock and the bound-name list itself. */
#define _POSIX_C_SOURCE 200809L /* recursive mutexes */

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "trl.h"

/* Fills the octets from the high end: the year as two bytes, high byte first, then month, day,
   hour and minute. For 2026 the first two octets are 0x07 and 0xea. Octets 6 and 7 keep the zeros
   of the memset. */
static trl_mibtime date_time(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute) {
    trl_mibtime v;
    memset(&v, 0, sizeof v);
    v.octet[0] = (uint8_t)(year >> 8);
    v.octet[1] = (uint8_t)(year & 0xff);
    v.octet[2] = (uint8_t)month;
    v.octet[3] = (uint8_t)day;
    v.octet[4] = (uint8_t)hour;
    v.octet[5] = (uint8_t)minute;
    return v;
}

/* Periods are times of day: their date part stays zero. */
static trl_mibtime time_of_day(unsigned hour, unsigned minute) { return date_time(0, 0, 0, hour, minute); }

/* Returns 0 or -1 so that the caller can OR the results together. The code starts at -1, so the
   message prints a defined number even if the call leaves it alone. */
static int add_period(const char *range, uint32_t type, uint32_t weekdays, uint32_t end_day, trl_mibtime start,
                      trl_mibtime end) {
    trl_period req;
    int32_t code = -1;
    memset(&req, 0, sizeof req);
    req.type = type;
    req.weekdays = weekdays;
    req.end_day = end_day;
    req.start = start;
    req.end = end;
    if (trl_create_period(range, &req, &code) == NULL) {
        fprintf(stderr, "period for %s refused: code %d\n", range, (int)code);
        return -1;
    }
    return 0;
}

/* The order matters: the mutex must exist before it is locked, and trl_lib_init runs before the
   first range is created. The results are ORed into rc, so one failure is remembered while the
   remaining ranges are still tried. */
static int set_up_store(void) {
    pthread_mutexattr_t attr;
    trl_mibtime from, to;
    int rc = 0;

    if (pthread_mutexattr_init(&attr) != 0) return -1;
    /* A recursive mutex lets the thread that holds it lock it again; a plain one could block its
       own holder. */
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    rc = pthread_mutex_init(&g_trl_top.lock, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) return -1;
    trl_lib_init();

    /* The store operations expect the caller to hold the library lock. */
    pthread_mutex_lock(&g_trl_top.lock);
    from = date_time(2000, 1, 1, 0, 0);
    to = date_time(2099, 12, 31, 23, 59);
    rc |= trl_create_time_range("office-hours", &from, &to);
    rc |= add_period("office-hours", TRL_PERIOD_DAYS, 0x1f, 0, time_of_day(8, 0), time_of_day(17, 30));

    rc |= trl_create_time_range("weekend-maintenance", &from, &to);
    /* The end time, 06:00, is earlier in the day than the start, 22:00, so the times alone cannot
       describe this period; end_day supplies the day it ends on. */
    rc |= add_period("weekend-maintenance", TRL_PERIOD_SPAN, 0x10, 1, time_of_day(22, 0), time_of_day(6, 0));

    from = date_time(2026, 12, 1, 0, 0);
    to = date_time(2026, 12, 31, 23, 59);
    rc |= trl_create_time_range("december-2026", &from, &to);
    pthread_mutex_unlock(&g_trl_top.lock);
    /* ORed codes can add up to an arbitrary value, so any nonzero one is folded to -1. */
    return rc == 0 ? 0 : -1;
}

static const char *answer(int rc) {
    switch (rc) {
    case TRL_IN_RANGE: return "inside";
    case TRL_NOT_IN_RANGE: return "outside";
    default: return "error (no such range)";
    }
}

/* struct tm counts years from 1900 and months from 0, so December 2026 becomes 126 and 11. */
static time_t local_time(int year, int month, int day, int hour, int minute) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    /* A negative value makes mktime work out whether daylight saving time applies on that date. */
    tm.tm_isdst = -1;
    return mktime(&tm);
}

/* The last name is not among the ranges created above, so it exercises the error answer. */
static void report(const char *label, time_t when) {
    static const char *const names[] = {"office-hours", "weekend-maintenance", "december-2026", "unknown-range"};
    size_t i;
    printf("%s\n", label);
    for (i = 0; i < sizeof names / sizeof names[0]; ++i)
        printf("  %-20s %s\n", names[i], answer(trl_is_time_in_time_range(names[i], &when)));
}

int main(void) {
    /* The moments sit on or near the edges: 17:31 is a minute past the end of office hours, Friday
       22:00 and Monday 06:00 test the ends of the weekend span, and January 2027 lies after the
       December range. */
    static const struct {
        const char *label;
        int year, month, day, hour, minute;
    } moments[] = {
        {"Wednesday 23 December 2026, 10:00", 2026, 12, 23, 10, 0},
        {"Wednesday 23 December 2026, 17:31", 2026, 12, 23, 17, 31},
        {"Friday 25 December 2026, 22:00", 2026, 12, 25, 22, 0},
        {"Sunday 27 December 2026, 12:00", 2026, 12, 27, 12, 0},
        {"Monday 28 December 2026, 06:00", 2026, 12, 28, 6, 0},
        {"Monday 4 January 2027, 09:00", 2027, 1, 4, 9, 0},
    };
    size_t i;
    char label[64];
    time_t now = time(NULL);

    if (set_up_store() != 0) {
        fprintf(stderr, "could not set up the store\n");
        return 1;
    }
    strftime(label, sizeof label, "Now (%A %d %B %Y, %H:%M)", localtime(&now));
    report(label, now);
    for (i = 0; i < sizeof moments / sizeof moments[0]; ++i)
        report(moments[i].label, local_time(moments[i].year, moments[i].month, moments[i].day, moments[i].hour,
                                            moments[i].minute));
    return 0;
}
