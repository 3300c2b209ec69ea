/* Event loop of the device platform's thread library: timers and task
 * cancellation, as the library uses them, plus the host additions that run a
 * loop (create, run, run once, stop, manual clock for tests).
 * The host stand-in lives in host/ (library trl_host_platform). */
#ifndef ZT_THREAD_H
#define ZT_THREAD_H

#include <stdint.h>

#include "zt_log.h"

#ifdef __cplusplus
extern "C" {
#endif

struct zt_thread_master;
struct zt_thread;

typedef int (*zt_thread_func)(struct zt_thread *task);

/* A task record, embedded by its owner. The owner reads back `arg` in the
 * callback and tests `scheduled`, which is set while the task is pending and
 * already clear when its callback runs. The rest belongs to the loop. */
struct zt_thread {
    struct zt_thread_master *master;
    zt_thread_func func;
    void *arg;
    const char *name;
    uint64_t due;      /* loop clock, seconds */
    uint64_t order;    /* insertion order, breaks ties between equal due times */
    unsigned int scheduled : 1;
};

/* Schedules `task` to call `func(task)` once, on the loop thread, after
 * `delay` whole seconds (0: at the next turn of the loop). A task that is
 * still scheduled is moved: one firing, with the new delay. Callable from any
 * thread; wakes the loop. */
ZT_PLATFORM_API void zt_thread_insert_timer(struct zt_thread_master *master, struct zt_thread *task,
                                            zt_thread_func func, void *arg, int delay, const char *name);

/* Cancels a scheduled task; a task that is not scheduled is left alone. */
ZT_PLATFORM_API void zt_thread_cancel(struct zt_thread *task);

/* Cancels every pending task of `master` whose argument is `arg`. */
ZT_PLATFORM_API void zt_thread_cancel_arg_check(struct zt_thread_master *master, void *arg);

/* Cancels every task, forgets every socket and makes the loop return; later
 * runs return -1 at once. The master itself stays allocated. */
ZT_PLATFORM_API void zt_thread_master_finish(struct zt_thread_master *master);

/* Host additions for applications and tests. */
ZT_PLATFORM_API struct zt_thread_master *zt_thread_master_create(void);
ZT_PLATFORM_API void zt_thread_master_free(struct zt_thread_master *m);
/* Runs until stopped or finished: 0 after a stop, -1 once finished. */
ZT_PLATFORM_API int zt_thread_master_run(struct zt_thread_master *m);
/* Waits at most timeout_ms for due timers and ready sockets, runs their
 * callbacks once and returns how many ran (-1 once finished). */
ZT_PLATFORM_API int zt_thread_master_run_once(struct zt_thread_master *m, int timeout_ms);
/* Makes a running loop return; callable from any thread. */
ZT_PLATFORM_API void zt_thread_master_stop(struct zt_thread_master *m);
/* With the manual clock on, time stands still until advanced: timers fire
 * only once advanced to their due time, in due order, at the next run_once. */
ZT_PLATFORM_API void zt_thread_master_set_manual_clock(struct zt_thread_master *m, int on);
ZT_PLATFORM_API void zt_thread_master_advance(struct zt_thread_master *m, unsigned seconds);

#ifdef __cplusplus
}
#endif

#endif /* ZT_THREAD_H */
