/* Example application of the time-range library: initialises it with its
 * own event loop, watches the names given on the command line and prints,
 * for each name, whether now is inside, and again as each answer changes:
 * the library calls back on the loop thread, so nothing is polled. While it
 * is not connected to the server it says why, once per cause. Stops on
 * SIGTERM or SIGINT. */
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

/* One watched name: the last answer printed, -1 before the first. */
struct watched {
    const char *name;
    int last;
};

/* Runs on the loop thread whenever the answer of the name changes, and once
 * right after watching with the current answer. */
static void on_change(const char *name, int answer, void *arg) {
    struct watched *w = (struct watched *)arg;
    if (w->last < 0)
        printf("[app] %-20s now %s\n", name, answer_text(answer));
    else
        printf("[app] %-20s changed: %s -> %s (watched)\n", name, answer_text(w->last), answer_text(answer));
    w->last = answer;
}

/* Prints why the library is not connected, when that changed since the
 * last look, and once that it is connected again. */
static void report_server_status(void) {
    static char last[160];
    char why[160];
    int status = trl_server_status(why, sizeof why);
    if (strcmp(why, last) == 0)
        return;
    memcpy(last, why, sizeof last);
    if (status != 0)
        printf("[app] waiting for the server: %s\n", why);
    else
        printf("[app] %s\n", why);
}

int main(int argc, char **argv) {
    static const char *const defaults[] = {"office-hours", "weekend-maintenance", "night-shift", "demo-switch"};
    static struct watched watched[MAX_NAMES];
    const char *const *names = defaults;
    int count = (int)(sizeof defaults / sizeof defaults[0]);
    struct sigaction sa;
    struct zt_thread_master *master;
    int i;

    if (argc > 1) {
        if (strcmp(argv[1], "--help") == 0) {
            printf("usage: trl_demo_app [TIME-RANGE-NAME...]\n"
                   "Watches the names (default: the demo's four) and prints whether now is inside each,\n"
                   "and every change as it happens.\n");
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
    /* A watch succeeds before the server is reached: its bind goes out on
     * connection, and the answers follow as the server sends the ranges. */
    for (i = 0; i < count; ++i) {
        watched[i].name = names[i];
        watched[i].last = -1;
        if (trl_watch_time_range(names[i], on_change, &watched[i]) != 0) {
            fprintf(stderr, "trl_demo_app: cannot watch %s\n", names[i]);
            return 1;
        }
        printf("[app] watching %s\n", names[i]);
    }
    while (!g_stop) {
        zt_thread_master_run_once(master, 100);
        report_server_status();
    }
    for (i = 0; i < count; ++i) trl_unwatch_time_range(names[i], on_change, &watched[i]);
    printf("[app] stopping\n");
    return 0;
}
