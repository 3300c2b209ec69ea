/* A consumer of libtrl alone, none of the platform's calls: linked with
 * --as-needed its one direct need is libtrl.so.1, and the loader must find
 * libtrl's own need of the platform library without the consumer's help. */
#include <stdio.h>
#include <trl.h>

int main(void) {
    /* 5 January 2026 is a Monday. */
    unsigned long long weekday = (unsigned long long)trl_get_weekday(2026, 1, 5);
    printf("weekday of 2026-01-05: %llu\n", weekday);
    return weekday == 1 ? 0 : 1;
}
