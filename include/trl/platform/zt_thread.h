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

/* A task record, embedded by its owner and zeroed before first use. The owner
 * reads back `arg` in the callback and tests `scheduled`, which is set while
 * the task is pending and already clear when its callback runs (so the
 * callback may schedule the same task again). The rest belongs to the loop
 * and is only touched under the loop's lock. */
struct zt_thread {
    struct zt_thread_master *master; /* loop the task is pending on, NULL when not pending */
    zt_thread_func func;
    void *arg;
    const char *name;
    uint64_t due;                    /* loop clock, milliseconds */
    uint64_t order;                  /* insertion order: breaks ties, bounds one turn */
    struct zt_thread *prev;          /* the loop's queue, in (due, order) order */
    struct zt_thread *next;
    unsigned int scheduled : 1;
};

/* Schedules `task` to call `func(task)` once, on the loop thread, after
 * `delay` whole seconds on the monotonic clock (0 or less: at the next turn of
 * the loop). A task that is still scheduled is moved: one firing, with the new
 * delay and the new func and arg. Callable from any thread; wakes the loop.
 * On a finished master nothing is scheduled. */
ZT_PLATFORM_API void zt_thread_insert_timer(struct zt_thread_master *master, struct zt_thread *task,
                                            zt_thread_func func, void *arg, int delay, const char *name);

/* Cancels a scheduled task; a task that is not scheduled is left alone.
 * Callable from any thread. A callback that the loop thread has already
 * taken off the queue and is about to call is not held back. */
ZT_PLATFORM_API void zt_thread_cancel(struct zt_thread *task);

/* Cancels every pending task of `master` whose argument is `arg`. */
ZT_PLATFORM_API void zt_thread_cancel_arg_check(struct zt_thread_master *master, void *arg);

/* Cancels every task, stops watching every socket and makes the loop return;
 * the loop keeps no pointer to any task afterwards, and later runs return -1
 * at once. The master itself stays allocated (zt_thread_master_free). */
ZT_PLATFORM_API void zt_thread_master_finish(struct zt_thread_master *master);

/* ---- Host additions for applications and tests ---- */

/* A new loop, or NULL when out of resources. */
ZT_PLATFORM_API struct zt_thread_master *zt_thread_master_create(void);
/* Frees a loop that is not running; its pending tasks are dropped (their
 * `scheduled` cleared). Delete its message clients first. */
ZT_PLATFORM_API void zt_thread_master_free(struct zt_thread_master *m);
/* Runs turns until stopped or finished: 0 after a stop, -1 once finished
 * (or, with errno EBUSY, when the loop is already running). */
ZT_PLATFORM_API int zt_thread_master_run(struct zt_thread_master *m);
/* One turn: waits at most timeout_ms (negative: without limit) until a timer
 * is due, a socket is ready, or the loop is woken by stop; then runs the due
 * timers (those inserted during this turn wait for the next one) and the
 * socket events once, and returns how many callbacks ran. Returns -1 once
 * finished (also when finished during the turn), and -1 with errno EBUSY when
 * called while the loop runs elsewhere or from inside a callback. A pending
 * stop makes the turn skip its wait and is used up by it. */
ZT_PLATFORM_API int zt_thread_master_run_once(struct zt_thread_master *m, int timeout_ms);
/* Makes the current (or else the next) run return 0 and cuts the current (or
 * next) run_once wait short. Callable from any thread and from callbacks. */
ZT_PLATFORM_API void zt_thread_master_stop(struct zt_thread_master *m);
/* With the manual clock on, loop time stands still at the moment it was
 * switched on and moves only by zt_thread_master_advance: a timer inserted
 * with delay d fires at the first turn after the clock was advanced by d
 * seconds in total, timers fire in (due, insertion) order, and run_once never
 * waits for a timer (it waits for sockets and wake-ups up to timeout_ms; with
 * 0 it just runs what is due or ready). Advance wakes the loop; it does
 * nothing while the manual clock is off. */
ZT_PLATFORM_API void zt_thread_master_set_manual_clock(struct zt_thread_master *m, int on);
ZT_PLATFORM_API void zt_thread_master_advance(struct zt_thread_master *m, unsigned seconds);

#ifdef __cplusplus
}
#endif

#endif /* ZT_THREAD_H */
