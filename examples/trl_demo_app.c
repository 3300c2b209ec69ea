/* Example application of the time-range library: initialises it with its
 * own event loop, binds the names given on the command line (retrying until
 * the server is reached) and prints, for each name, whether now is inside,
 * again whenever an answer changes. Stops on SIGTERM or SIGINT. */
#define _POSIX_C_SOURCE 200809L

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "trl.h"

#define MAX_NAMES 64

static volatile sig_atomic_t g_stop;

static void on_signal(int sig) {
    (void)sig;
    g_stop = 1;
}

static const char *answer_text(int answer) {
    switch (answer) {
    case TRL_IN_RANGE:
        return "inside";
    case TRL_NOT_IN_RANGE:
        return "outside";
    default:
        return "unknown (no such time range)";
    }
}

int main(int argc, char **argv) {
    static const char *const defaults[] = {"office-hours", "weekend-maintenance", "night-shift", "demo-switch"};
    const char *const *names = defaults;
    int count = (int)(sizeof defaults / sizeof defaults[0]);
    int bound[MAX_NAMES] = {0};
    int last[MAX_NAMES];
    struct sigaction sa;
    struct zt_thread_master *master;
    struct timespec settled_at = {0, 0};
    int settled = 0;
    int i;

    if (argc > 1) {
        if (strcmp(argv[1], "--help") == 0) {
            printf("usage: trl_demo_app [TIME-RANGE-NAME...]\n"
                   "Binds the names (default: the demo's four) and prints whether now is inside each.\n");
            return 0;
        }
        names = (const char *const *)(argv + 1);
        count = argc - 1 > MAX_NAMES ? MAX_NAMES : argc - 1;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);

    master = zt_thread_master_create();
    if (master == NULL || trl_init("trl_demo_app", master) != 0) {
        fprintf(stderr, "trl_demo_app: cannot initialise the library (is TMPDIR set?)\n");
        return 1;
    }
    for (i = 0; i < count; ++i) last[i] = -1;

    while (!g_stop) {
        time_t now;
        zt_thread_master_run_once(master, 100);
        /* A first bind fails until the server is connected: try again on
         * every turn. */
        for (i = 0; i < count; ++i) {
            if (!bound[i] && trl_bind_time_range(names[i]) == 0) {
                bound[i] = 1;
                printf("[app] bound %s\n", names[i]);
            }
        }
        /* Print from a moment after the last bind on, once the server's
         * answers to the binds have had time to arrive. */
        if (settled_at.tv_sec == 0) {
            int all = 1;
            for (i = 0; i < count; ++i) all = all && bound[i];
            if (all) clock_gettime(CLOCK_MONOTONIC, &settled_at);
            continue;
        }
        if (!settled) {
            struct timespec t;
            clock_gettime(CLOCK_MONOTONIC, &t);
            settled = (t.tv_sec - settled_at.tv_sec) * 1000 + (t.tv_nsec - settled_at.tv_nsec) / 1000000 >= 300;
            if (!settled) continue;
        }
        now = time(NULL);
        for (i = 0; i < count; ++i) {
            int answer = trl_is_time_in_time_range(names[i], &now);
            if (answer != last[i]) {
                if (last[i] < 0) {
                    printf("[app] %-20s now %s\n", names[i], answer_text(answer));
                } else {
                    printf("[app] %-20s changed: %s -> %s\n", names[i], answer_text(last[i]), answer_text(answer));
                }
                last[i] = answer;
            }
        }
    }
    printf("[app] stopping\n");
    return 0;
}
