// Watches: a callback on the loop thread whenever the answer of a watched
// range changes, by time passing or by an update from the server.
//
// The watches live in a fixed table of TRL_WATCH_MAX slots guarded by the
// library lock; each holds a binding of its name. One timer on the client's
// master wakes at the earliest next change of all watched ranges, and never
// later than a minute from its arming, so that a change of the local zone is
// seen within that minute: each wake recomputes every answer and next change.
// An update recomputes only the watches of the name it touched, once the
// whole message has been applied. Callbacks run after both locks are let go;
// a small running record under a mutex of its own lets an unwatch from
// another thread wait for a callback that is running.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>

#include "client/trl_watch_internal.h"
#include "base/trl_lock.h"
#include "base/trl_log.h"
#include "base/trl_name.h"
#include "store/trl_store.h"
#include "trl.h"
#include "zt_thread.h"

using namespace trl::detail;

namespace {

constexpr int kLongestSleep = 60;  // seconds: how late a zone change may be seen
constexpr const char *kWatchTimerName = "TRL_WATCH";
constexpr time_t kNever = std::numeric_limits<time_t>::max();
constexpr int kNoAnswerYet = -1;  // the first evaluation always calls back

struct Watch {
    uint64_t id;  // 0: a free slot
    char name[TRL_NAME_SIZE];
    trl_watch_fn fn;
    void *arg;
    int last;           // answer last handed to the callback
    time_t next_change;  // when the answer next changes, or kNever
};

// Guarded by the library lock.
Watch g_watches[TRL_WATCH_MAX];
int g_watch_count = 0;
uint64_t g_next_id = 1;
zt_thread g_watch_task;
bool g_timer_armed = false;
time_t g_timer_due = 0;
char g_noted[TRL_NAME_SIZE];
bool g_noted_any = false;
bool g_noted_all = false;

// The callback that runs now, guarded by g_run_mu.
std::mutex g_run_mu;
std::condition_variable g_run_cv;
uint64_t g_running_id = 0;
pthread_t g_running_thread;

std::atomic<time_t (*)()> g_clock{nullptr};

time_t now_seconds() {
    time_t (*clock)() = g_clock.load(std::memory_order_relaxed);
    return clock != nullptr ? clock() : time(nullptr);
}

// A callback to run once the locks are let go.
struct Due {
    int slot;
    uint64_t id;
    trl_watch_fn fn;
    void *arg;
    int answer;
    char name[TRL_NAME_SIZE];
};

struct DueList {
    Due items[TRL_WATCH_MAX];
    int count = 0;
};

bool valid_watch(const char *name, trl_watch_fn fn) {
    if (name_fits(name) && fn != nullptr) return true;
    TRL_LOG_DETAIL("[TRL]:Invalid watch arg, %p(%s), %s.\n", static_cast<const void *>(name),
                   name != nullptr ? name : "", fn != nullptr ? "callback" : "no callback");
    return false;
}

int find_watch(const char *name, trl_watch_fn fn, void *arg) {
    for (int i = 0; i < TRL_WATCH_MAX; ++i) {
        const Watch &w = g_watches[i];
        if (w.id != 0 && w.fn == fn && w.arg == arg && std::strcmp(w.name, name) == 0) return i;
    }
    return -1;
}

time_t next_change_of(const char *name, time_t now) {
    time_t when = 0;
    int after = 0;
    return trl_next_time_range_change(name, now, &when, &after) == 0 ? when : kNever;
}

// Recomputes the watches of `name` (all of them for nullptr) at `now`:
// a changed answer goes on the list, and each name's next change is worked
// out once however many watches share it. Under the library lock.
void refresh(const char *name, time_t now, DueList &due) {
    assert_library_lock_held();
    for (int i = 0; i < TRL_WATCH_MAX; ++i) {
        Watch &w = g_watches[i];
        if (w.id == 0 || (name != nullptr && std::strcmp(w.name, name) != 0)) continue;
        const int answer = trl_is_time_in_time_range(w.name, &now);
        int j = 0;
        while (j < i && (g_watches[j].id == 0 || std::strcmp(g_watches[j].name, w.name) != 0)) ++j;
        // A name seen earlier in this pass has its next change already.
        w.next_change = j < i ? g_watches[j].next_change : next_change_of(w.name, now);
        if (answer == w.last) continue;
        w.last = answer;
        Due &d = due.items[due.count++];
        d.slot = i;
        d.id = w.id;
        d.fn = w.fn;
        d.arg = w.arg;
        d.answer = answer;
        std::memcpy(d.name, w.name, sizeof d.name);
    }
}

int watch_timer(struct zt_thread *task);

void arm_locked(int delay, time_t now) {
    tr_client *client = g_trl_top.client;
    if (client == nullptr) return;
    zt_thread_insert_timer(client->master, &g_watch_task, watch_timer, nullptr, delay, kWatchTimerName);
    g_timer_armed = true;
    g_timer_due = now + delay;
}

// Arms the one timer at the earliest next change, at most a minute ahead;
// an earlier pending wake is kept unless `always`.
void rearm_locked(time_t now, bool always) {
    assert_library_lock_held();
    if (g_watch_count == 0) return;
    time_t earliest = kNever;
    for (const Watch &w : g_watches)
        if (w.id != 0 && w.next_change < earliest) earliest = w.next_change;
    time_t delay = kLongestSleep;
    if (earliest != kNever && earliest - now < delay) delay = earliest - now < 1 ? 1 : earliest - now;
    if (!always && g_timer_armed && g_timer_due <= now + delay) return;
    arm_locked(static_cast<int>(delay), now);
}

// Runs the callbacks of the list in order, each only while its watch still
// exists, with no lock held.
void deliver(const DueList &due) {
    const pthread_t self = pthread_self();
    for (int i = 0; i < due.count; ++i) {
        const Due &d = due.items[i];
        {
            LibraryLock lock;
            if (g_watches[d.slot].id != d.id) continue;  // unwatched meanwhile
            std::lock_guard<std::mutex> run(g_run_mu);
            g_running_id = d.id;
            g_running_thread = self;
        }
        d.fn(d.name, d.answer, d.arg);
        {
            std::lock_guard<std::mutex> run(g_run_mu);
            g_running_id = 0;
        }
        g_run_cv.notify_all();
    }
}

// Drops the watch's binding: the last one sends the unbind when the bind
// reached the server; without a connection the server has none to drop.
void drop_binding_locked(const char *name) {
    trl_apply_info *entry = under_lock::lookup_apply_info(name);
    if (entry == nullptr) return;  // the application unbound it itself
    if (entry->refcnt == 1 && entry->need_resend == 0)
        (void)trl_client_send_unbind_time_range(g_trl_top.client, entry);
    under_lock::del_apply_info(entry);
}

// The watch timer: every answer and next change afresh (the zone may have
// changed), then the callbacks of the changed answers.
int watch_timer(struct zt_thread *task) {
    (void)task;
    DueList due;
    due.count = 0;
    {
        LibraryLock lock;
        g_timer_armed = false;
        g_noted_any = g_noted_all = false;
        const time_t now = now_seconds();
        refresh(nullptr, now, due);
        rearm_locked(now, true);
    }
    deliver(due);
    return 0;
}

}  // namespace

namespace trl::detail {

void watch_note_update(const char *name) {
    assert_library_lock_held();
    if (g_watch_count == 0) return;
    if (!g_noted_any) {
        name_store(g_noted, name);
        g_noted_any = true;
    } else if (std::strncmp(g_noted, name, TRL_NAME_SIZE) != 0) {
        g_noted_all = true;
    }
}

void watch_updates_applied() {
    DueList due;
    due.count = 0;
    {
        LibraryLock lock;
        if (!g_noted_any) return;
        const bool all = g_noted_all;
        g_noted_any = g_noted_all = false;
        if (g_watch_count == 0) return;
        const time_t now = now_seconds();
        refresh(all ? nullptr : g_noted, now, due);
        rearm_locked(now, false);
    }
    deliver(due);
}

void watch_clock_for_test(time_t (*now)()) { g_clock.store(now, std::memory_order_relaxed); }

}  // namespace trl::detail

extern "C" {

int trl_watch_time_range(const char *name, trl_watch_fn fn, void *arg) {
    if (!valid_watch(name, fn)) return -1;
    LibraryLock lock;
    tr_client *client = g_trl_top.client;
    if (client == nullptr) {
        TRL_LOG_DETAIL("[TRL]:Library not initialised, watch of %s refused.\n", name);
        return -1;
    }
    if (find_watch(name, fn, arg) >= 0) {
        TRL_LOG_DETAIL("[TRL]:Watch of %s exists.\n", name);
        return -1;
    }
    int slot = 0;
    while (slot < TRL_WATCH_MAX && g_watches[slot].id != 0) ++slot;
    if (slot == TRL_WATCH_MAX) {
        TRL_LOG_DETAIL("[TRL]:Too many watches, %d.\n", TRL_WATCH_MAX);
        return -1;
    }
    trl_apply_info *entry = under_lock::add_apply_info(name);
    if (entry == nullptr) return -1;  // the registry logs the allocation failure
    // A first binding that cannot be sent now goes out with the resends of
    // the next connection.
    if (entry->refcnt == 1 && trl_client_send_bind_time_range(client, entry) != 0) under_lock::mark_resend(entry);

    Watch &w = g_watches[slot];
    w.id = g_next_id++;
    name_store(w.name, name);
    w.fn = fn;
    w.arg = arg;
    w.last = kNoAnswerYet;
    w.next_change = kNever;
    ++g_watch_count;
    // The first callback, with the current answer, at the next turn.
    arm_locked(0, now_seconds());
    return 0;
}

int trl_unwatch_time_range(const char *name, trl_watch_fn fn, void *arg) {
    if (!valid_watch(name, fn)) return -1;
    uint64_t id = 0;
    {
        LibraryLock lock;
        const int slot = find_watch(name, fn, arg);
        if (slot < 0) {
            TRL_LOG_DETAIL("[TRL]:Watch of %s not found.\n", name);
            return -1;
        }
        id = g_watches[slot].id;
        g_watches[slot] = Watch{};
        --g_watch_count;
        drop_binding_locked(name);
    }
    // A callback of this watch running on another thread is waited for, so
    // that the caller may free `arg`; from inside the callback, no wait.
    std::unique_lock<std::mutex> run(g_run_mu);
    const pthread_t self = pthread_self();
    g_run_cv.wait(run, [&] { return g_running_id != id || pthread_equal(g_running_thread, self); });
    return 0;
}

}  // extern "C"
