// Host stand-in of the platform event loop: a timer queue on the monotonic
// clock (or a manual clock for tests) and poll(2) over the descriptor watches,
// with every callback run on the loop thread and never under the loop's lock,
// so callbacks may insert and cancel and take their own locks freely.
#include "zt_loop.h"

#include "monotonic_clock.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <new>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

using trl::host::IoWatch;

namespace {

uint64_t monotonic_ms() { return static_cast<uint64_t>(trl::common::monotonic_ms()); }

uint64_t now_locked(const zt_thread_master *m) {
    return m->manual_clock ? m->manual_now_ms : monotonic_ms();
}

bool before(const zt_thread *a, const zt_thread *b) {
    return a->due < b->due || (a->due == b->due && a->order < b->order);
}

// Queue links and `master` change only under the lock; `master` is also read
// without it (cancel must find the lock), hence the atomic accesses.
void set_task_master(zt_thread *t, zt_thread_master *m) {
    __atomic_store_n(&t->master, m, __ATOMIC_RELEASE);
}

zt_thread_master *task_master(zt_thread *t) {
    return __atomic_load_n(&t->master, __ATOMIC_ACQUIRE);
}

void link_locked(zt_thread_master *m, zt_thread *t) {
    // New tasks are mostly the latest: search from the tail.
    zt_thread *after = m->timers_tail;
    while (after != nullptr && before(t, after)) after = after->prev;
    t->prev = after;
    t->next = after != nullptr ? after->next : m->timers_head;
    if (t->next != nullptr)
        t->next->prev = t;
    else
        m->timers_tail = t;
    if (after != nullptr)
        after->next = t;
    else
        m->timers_head = t;
    t->scheduled = 1;
    set_task_master(t, m);
}

void unlink_locked(zt_thread_master *m, zt_thread *t) {
    if (t->prev != nullptr)
        t->prev->next = t->next;
    else
        m->timers_head = t->next;
    if (t->next != nullptr)
        t->next->prev = t->prev;
    else
        m->timers_tail = t->prev;
    t->prev = t->next = nullptr;
    t->scheduled = 0;
    set_task_master(t, nullptr);
}

void drop_all_tasks_locked(zt_thread_master *m) {
    while (m->timers_head != nullptr) unlink_locked(m, m->timers_head);
}

// Runs the timers due at the start of the turn, one at a time: each is taken
// off the queue under the lock and called without it, so a callback that
// cancels or frees another due task is always seen by the next pick.
int run_due_timers(zt_thread_master *m) {
    std::unique_lock<std::mutex> lock(m->mu);
    const uint64_t now = now_locked(m);
    const uint64_t order_limit = m->next_order;  // inserted during the turn: next turn
    int ran = 0;
    for (;;) {
        if (m->finished) break;
        zt_thread *t = m->timers_head;
        // The queue is in (due, order) order and a task inserted during this
        // turn is due at `now` or later, so the first one not to run ends it.
        if (t == nullptr || t->due > now || t->order >= order_limit) break;
        unlink_locked(m, t);
        zt_thread_func func = t->func;
        lock.unlock();
        if (func != nullptr) func(t);  // the task may be freed or rescheduled now
        ++ran;
        lock.lock();
    }
    return ran;
}

struct Ready {
    IoWatch *watch;
    uint64_t arm_gen;
    short revents;
};

bool watch_attached_locked(const zt_thread_master *m, const IoWatch *w) {
    for (const IoWatch *p = m->watches; p != nullptr; p = p->next)
        if (p == w) return true;
    return false;
}

int dispatch_ready(zt_thread_master *m, const std::vector<Ready> &ready) {
    int ran = 0;
    std::unique_lock<std::mutex> lock(m->mu);
    for (const Ready &r : ready) {
        if (m->finished) break;
        IoWatch *w = r.watch;
        // An earlier callback of this turn may have stopped, re-armed or freed it.
        if (!watch_attached_locked(m, w) || !w->armed || w->arm_gen != r.arm_gen) continue;
        w->busy = true;
        lock.unlock();
        ran += w->on_ready(w, r.revents);
        lock.lock();
        w->busy = false;
        if (w->release_pending) {
            lock.unlock();
            w->release(w);
            lock.lock();
        }
    }
    return ran;
}

// One turn of the loop: wait, then run due timers and ready watches.
int run_turn(zt_thread_master *m, int timeout_ms) {
    std::vector<pollfd> fds;
    std::vector<Ready> polled;
    int wait_ms = timeout_ms < 0 ? -1 : timeout_ms;
    {
        std::lock_guard<std::mutex> lock(m->mu);
        if (m->finished) return -1;
        if (m->stop_requested) {
            wait_ms = 0;
        } else if (m->timers_head != nullptr) {
            const uint64_t now = now_locked(m);
            const zt_thread *first = m->timers_head;
            if (first->due <= now) {
                wait_ms = 0;
            } else if (!m->manual_clock) {
                uint64_t until = first->due - now;
                if (until > INT_MAX) until = INT_MAX;
                if (wait_ms < 0 || static_cast<int>(until) < wait_ms) wait_ms = static_cast<int>(until);
            }
        }
        fds.push_back(pollfd{m->wake_fd, POLLIN, 0});
        for (IoWatch *w = m->watches; w != nullptr; w = w->next) {
            if (!w->armed || w->fd < 0) continue;
            fds.push_back(pollfd{w->fd, w->events, 0});
            polled.push_back(Ready{w, w->arm_gen, 0});
        }
    }

    int n = poll(fds.data(), fds.size(), wait_ms);
    if (n < 0 && errno != EINTR) n = 0;  // nothing sensible to wait on: run what is due

    std::vector<Ready> ready;
    {
        std::lock_guard<std::mutex> lock(m->mu);
        if (m->wake_pending) {
            // The waker wrote under this lock, so the counter holds its write.
            uint64_t count = 0;
            ssize_t got = read(m->wake_fd, &count, sizeof count);
            (void)got;
            m->wake_pending = false;
        }
    }
    for (size_t i = 1; n > 0 && i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        Ready r = polled[i - 1];
        r.revents = fds[i].revents;
        ready.push_back(r);
    }

    int ran = run_due_timers(m);
    ran += dispatch_ready(m, ready);
    std::lock_guard<std::mutex> lock(m->mu);
    return m->finished ? -1 : ran;
}

}  // namespace

namespace trl::host {

void wake_locked(zt_thread_master *m) {
    if (m->wake_pending) return;
    m->wake_pending = true;
    const uint64_t one = 1;
    ssize_t put = write(m->wake_fd, &one, sizeof one);
    (void)put;  // only fails when the counter is already nonzero: awake anyway
}

void watch_attach_locked(zt_thread_master *m, IoWatch *w) {
    w->prev = nullptr;
    w->next = m->watches;
    if (m->watches != nullptr) m->watches->prev = w;
    m->watches = w;
    w->master.store(m, std::memory_order_release);
}

void watch_arm_locked(zt_thread_master *m, IoWatch *w, int fd, short events) {
    w->fd = fd;
    w->events = events;
    w->armed = !m->finished && fd >= 0;
    w->arm_gen = m->next_arm_gen++;
    wake_locked(m);
}

void watch_disarm_locked(zt_thread_master *m, IoWatch *w) {
    w->armed = false;
    w->fd = -1;
    w->events = 0;
    w->arm_gen = m->next_arm_gen++;
    wake_locked(m);
}

void watch_dispose(IoWatch *w, IoReleaseFn release) {
    zt_thread_master *m = w->master.load(std::memory_order_acquire);
    if (m == nullptr) {
        release(w);
        return;
    }
    std::unique_lock<std::mutex> lock(m->mu);
    if (watch_attached_locked(m, w)) {
        if (w->prev != nullptr)
            w->prev->next = w->next;
        else
            m->watches = w->next;
        if (w->next != nullptr) w->next->prev = w->prev;
        w->prev = w->next = nullptr;
    }
    w->armed = false;
    if (w->busy) {
        // dispatch_ready still holds the pointer: it releases after on_ready.
        w->release = release;
        w->release_pending = true;
        return;
    }
    lock.unlock();
    release(w);
}

}  // namespace trl::host

extern "C" {

void zt_thread_insert_timer(zt_thread_master *master, zt_thread *task, zt_thread_func func, void *arg,
                            int delay, const char *name) {
    if (master == nullptr || task == nullptr) return;
    zt_thread_master *old = task_master(task);
    if (old != nullptr && old != master) zt_thread_cancel(task);

    std::lock_guard<std::mutex> lock(master->mu);
    if (task->scheduled && task_master(task) == master) unlink_locked(master, task);
    if (master->finished) return;
    const uint64_t seconds = delay > 0 ? static_cast<uint64_t>(delay) : 0;
    task->func = func;
    task->arg = arg;
    task->name = name;
    task->due = now_locked(master) + seconds * 1000u;
    task->order = master->next_order++;
    link_locked(master, task);
    trl::host::wake_locked(master);
}

void zt_thread_cancel(zt_thread *task) {
    if (task == nullptr) return;
    zt_thread_master *m = task_master(task);
    if (m == nullptr) return;
    std::lock_guard<std::mutex> lock(m->mu);
    if (task_master(task) != m || !task->scheduled) return;  // fired or moved meanwhile
    unlink_locked(m, task);
    trl::host::wake_locked(m);
}

void zt_thread_cancel_arg_check(zt_thread_master *master, void *arg) {
    if (master == nullptr) return;
    std::lock_guard<std::mutex> lock(master->mu);
    zt_thread *t = master->timers_head;
    while (t != nullptr) {
        zt_thread *next = t->next;
        if (t->arg == arg) unlink_locked(master, t);
        t = next;
    }
    trl::host::wake_locked(master);
}

void zt_thread_master_finish(zt_thread_master *master) {
    if (master == nullptr) return;
    std::lock_guard<std::mutex> lock(master->mu);
    master->finished = true;
    drop_all_tasks_locked(master);
    for (IoWatch *w = master->watches; w != nullptr; w = w->next) {
        w->armed = false;
        w->arm_gen = master->next_arm_gen++;
    }
    trl::host::wake_locked(master);
}

zt_thread_master *zt_thread_master_create(void) {
    zt_thread_master *m = new (std::nothrow) zt_thread_master;
    if (m == nullptr) return nullptr;
    m->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m->wake_fd < 0) {
        delete m;
        return nullptr;
    }
    return m;
}

void zt_thread_master_free(zt_thread_master *m) {
    if (m == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(m->mu);
        drop_all_tasks_locked(m);
        // Message clients outliving their loop see no master and stay inert.
        for (IoWatch *w = m->watches; w != nullptr;) {
            IoWatch *next = w->next;
            w->armed = false;
            w->prev = w->next = nullptr;
            w->master.store(nullptr, std::memory_order_release);
            w = next;
        }
        m->watches = nullptr;
    }
    close(m->wake_fd);
    delete m;
}

int zt_thread_master_run(zt_thread_master *m) {
    if (m == nullptr) return -1;
    {
        std::lock_guard<std::mutex> lock(m->mu);
        if (m->finished) return -1;
        if (m->running) {
            errno = EBUSY;
            return -1;
        }
        m->running = true;
    }
    int result;
    for (;;) {
        if (run_turn(m, -1) < 0) {
            result = -1;
            break;
        }
        std::lock_guard<std::mutex> lock(m->mu);
        if (m->stop_requested) {
            m->stop_requested = false;
            result = 0;
            break;
        }
    }
    std::lock_guard<std::mutex> lock(m->mu);
    m->running = false;
    return result;
}

int zt_thread_master_run_once(zt_thread_master *m, int timeout_ms) {
    if (m == nullptr) return -1;
    {
        std::lock_guard<std::mutex> lock(m->mu);
        if (m->finished) return -1;
        if (m->running) {
            errno = EBUSY;
            return -1;
        }
        m->running = true;
    }
    const int ran = run_turn(m, timeout_ms);
    std::lock_guard<std::mutex> lock(m->mu);
    m->stop_requested = false;
    m->running = false;
    return ran;
}

void zt_thread_master_stop(zt_thread_master *m) {
    if (m == nullptr) return;
    std::lock_guard<std::mutex> lock(m->mu);
    m->stop_requested = true;
    trl::host::wake_locked(m);
}

void zt_thread_master_set_manual_clock(zt_thread_master *m, int on) {
    if (m == nullptr) return;
    std::lock_guard<std::mutex> lock(m->mu);
    if (on && !m->manual_clock) m->manual_now_ms = monotonic_ms();
    m->manual_clock = on != 0;
    trl::host::wake_locked(m);
}

void zt_thread_master_advance(zt_thread_master *m, unsigned seconds) {
    if (m == nullptr) return;
    std::lock_guard<std::mutex> lock(m->mu);
    if (!m->manual_clock) return;
    m->manual_now_ms += static_cast<uint64_t>(seconds) * 1000u;
    trl::host::wake_locked(m);
}

}  // extern "C"
