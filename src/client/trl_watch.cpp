// Watches: a callback on the loop thread whenever the answer of a watched
// range changes, by time passing or by an update from the server.
//
// The watches live in a fixed table of TRL_WATCH_MAX slots guarded by the
// library lock; each holds a binding of its name. One timer on the client's
// master wakes at the earliest next change of all watched ranges, and never
// later than a minute from its arming, so that a change of the local zone is
// seen within that minute: each wake recomputes every answer, and the next
// changes that are due (all of them after a change of the zone).
// An update arms a second wake for the next turn of the loop, which
// recomputes only the watches of the names the updates touched: the messages
// read together (a server answers a bind with a burst: the delete, a closed
// window, the periods, the window) are seen whole, never half applied.
// A refresh copies the watches under the lock and asks outside it, each
// question and next-change search taking the lock for itself only briefly,
// so that no question of another thread waits for a whole refresh.
// Callbacks run after both locks are let go; a small running record under a
// mutex of its own lets an unwatch from another thread wait for a callback
// that is running.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>

#include "client/trl_watch_internal.h"
#include "base/trl_lock.h"
#include "base/trl_log.h"
#include "base/trl_mibtime.h"
#include "base/trl_name.h"
#include "eval/trl_membership.h"
#include "eval/trl_next_change.h"
#include "store/trl_store.h"
#include "trl.h"
#include "zt_thread.h"

using namespace trl::detail;

namespace {

constexpr int kLongestSleep = 60;  // seconds: how late a zone change may be seen
constexpr const char *kWatchTimerName = "TRL_WATCH";
constexpr const char *kUpdateWakeName = "TRL_WATCH_UPDATE";
constexpr time_t kNever = std::numeric_limits<time_t>::max();
constexpr int kNoAnswerYet = -1;  // the first evaluation always calls back

struct Watch {
    uint64_t id;  // 0: a free slot
    char name[TRL_NAME_SIZE];
    trl_watch_fn fn;
    void *arg;
    int last;           // answer last handed to the callback
    time_t next_change;  // when the answer next changes, or kNever
    bool evaluated;      // false until a refresh has seen it
};

// Guarded by the library lock.
Watch g_watches[TRL_WATCH_MAX];
int g_watch_count = 0;
uint64_t g_next_id = 1;
zt_thread g_watch_task;
bool g_timer_armed = false;
time_t g_timer_due = 0;
// Names touched by updates since the last refresh, and the wake that looks at them.
zt_thread g_update_task;
bool g_update_wake_armed = false;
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

// What a refresh needs of one watch, copied under the lock.
struct Snapshot {
    int slot;
    uint64_t id;
    char name[TRL_NAME_SIZE];
    bool evaluated;      // seen by a refresh before
    int answer;
    time_t next_change;  // as known so far, then as worked out
};

struct SnapshotList {
    Snapshot items[TRL_WATCH_MAX];
    int count = 0;
};

// The moment of a refresh in local calendar fields, worked out once for all
// watches; `valid` false when the moment has none (every answer is then 2).
struct LocalMoment {
    time_t at;
    bool valid;
    trl_mibtime value;
    uint64_t weekday;
};

LocalMoment local_moment(time_t now) {
    LocalMoment m{};
    m.at = now;
    struct tm local {};
    m.valid = localtime_r(&now, &local) != nullptr;
    if (!m.valid) return m;
    mibtime_from_tm(&m.value, &local);
    m.weekday = local.tm_wday == 0 ? 7 : static_cast<uint64_t>(local.tm_wday);
    return m;
}

// The watched names for one walk of the table: an open-addressing hash of
// the names of the groups (more than twice as many slots as watches).
constexpr int kHashSize = 512;
static_assert(kHashSize >= 2 * TRL_WATCH_MAX && (kHashSize & (kHashSize - 1)) == 0, "hash of the watched names");

// FNV-1a over the characters before the NUL, at most TRL_NAME_SIZE - 1.
uint32_t name_hash(const char *name, std::size_t len) {
    uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < len; ++i) h = (h ^ static_cast<unsigned char>(name[i])) * 16777619u;
    return h;
}

struct NameIndex {
    int16_t group[kHashSize];
    const char *const *names;  // of the groups

    NameIndex(const char *const *group_names, int groups) : names(group_names) {
        std::fill(group, group + kHashSize, int16_t{-1});
        for (int g = 0; g < groups; ++g) {
            uint32_t h = name_hash(names[g], std::strlen(names[g])) & (kHashSize - 1);
            while (group[h] >= 0) h = (h + 1) & (kHashSize - 1);
            group[h] = static_cast<int16_t>(g);
        }
    }
    // The group of a stored name, or -1; a field without a NUL matches none.
    int find(const char *stored) const {
        const std::size_t len = strnlen(stored, TRL_NAME_SIZE);
        if (len == TRL_NAME_SIZE) return -1;
        for (uint32_t h = name_hash(stored, len) & (kHashSize - 1); group[h] >= 0; h = (h + 1) & (kHashSize - 1))
            if (std::strcmp(names[group[h]], stored) == 0) return group[h];
        return -1;
    }
};

// Slots of the table walked per hold of the lock: a hold stays short even
// when every range has all its periods.
constexpr int kSlotsPerHold = 16;

// The membership answers of the named groups at the prepared moment, in one
// walk of the table instead of one search per name: the first record of a
// name answers for it, as the search would find it; a name in no slot is 2.
// Between two holds the application might change the table itself; the
// next refresh sees the change then.
void answer_groups(const char *const *names, int groups, const LocalMoment &m, int *answers) {
    std::fill(answers, answers + groups, static_cast<int>(TRL_RANGE_ERROR));
    if (!m.valid || groups == 0) return;
    const NameIndex index(names, groups);
    bool found[TRL_WATCH_MAX] = {};
    for (int from = 0; from < TRL_TIME_RANGE_MAX; from += kSlotsPerHold) {
        {
            LibraryLock lock;
            for (int i = from; i < from + kSlotsPerHold && i < TRL_TIME_RANGE_MAX; ++i) {
                const trl_time_range *tr = g_time_range[i];
                if (tr == nullptr) continue;
                const int g = index.find(tr->name);
                if (g < 0 || found[g]) continue;
                found[g] = true;
                trl_mibtime value = m.value;  // the test clears its date part
                answers[g] = answer_of_record(tr, &value, m.weekday);
            }
        }
        hand_over_library_lock();  // a question waiting goes before the next slots
    }
}

// What the zone looked like at the last refresh: the offset and the zone's
// name now and half a year on (the other side of a daylight-saving change).
// A change of TZ or of the zone file shows there, and then every next change
// is worked out again. Read with localtime_r only, which is thread-safe.
struct ZoneMark {
    long offset[2];
    char names[2][16];
};

bool operator==(const ZoneMark &a, const ZoneMark &b) {
    return a.offset[0] == b.offset[0] && a.offset[1] == b.offset[1] &&
           std::memcmp(a.names, b.names, sizeof a.names) == 0;
}

constexpr time_t kHalfYear = 182 * 86400;

// Read and written by the refreshes only, all on the loop thread.
ZoneMark g_zone_mark;

ZoneMark zone_mark(time_t now) {
    ZoneMark z{};
    const time_t at[2] = {now, now > std::numeric_limits<time_t>::max() - kHalfYear ? now : now + kHalfYear};
    for (int i = 0; i < 2; ++i) {
        struct tm local {};
        if (localtime_r(&at[i], &local) == nullptr) continue;
        z.offset[i] = local.tm_gmtoff;
        std::snprintf(z.names[i], sizeof z.names[i], "%s", local.tm_zone != nullptr ? local.tm_zone : "");
    }
    return z;
}

time_t next_change_at(const char *name, const LocalMoment &m) {
    if (!m.valid) return kNever;
    time_t when = 0;
    int after = 0;
    return next_change_in_current_zone(name, m.at, &when, &after) == 0 ? when : kNever;
}

// The watches of `name` (all of them for nullptr). Under the library lock.
void take_snapshot(const char *name, SnapshotList &list) {
    assert_library_lock_held();
    list.count = 0;
    for (int i = 0; i < TRL_WATCH_MAX; ++i) {
        const Watch &w = g_watches[i];
        if (w.id == 0 || (name != nullptr && std::strcmp(w.name, name) != 0)) continue;
        Snapshot &s = list.items[list.count++];
        s.slot = i;
        s.id = w.id;
        std::memcpy(s.name, w.name, sizeof s.name);
        s.evaluated = w.evaluated;
        s.next_change = w.next_change;
    }
}

// Answers and next changes of the listed watches, the zone read once. The
// answers come from one walk of the table; a next change is
// searched for (on a copy of the range, outside the lock) only where the old
// one is due, for a watch not seen before, after a zone change, or for every
// name when `all_next` (the names that updates touched). Each name is asked
// once however many watches share it.
void evaluate(SnapshotList &list, time_t now, bool all_next) {
    tzset();
    const LocalMoment m = local_moment(now);
    const ZoneMark zone = zone_mark(now);
    const bool zone_changed = !(zone == g_zone_mark);
    g_zone_mark = zone;

    Snapshot *order[TRL_WATCH_MAX];
    const int n = list.count;
    for (int i = 0; i < n; ++i) order[i] = &list.items[i];
    std::sort(order, order + n, [](const Snapshot *a, const Snapshot *b) { return std::strcmp(a->name, b->name) < 0; });
    // Groups of watches of one name: [group_start[g], group_start[g + 1]).
    int group_start[TRL_WATCH_MAX + 1];
    int groups = 0;
    for (int i = 0; i < n; ++i)
        if (i == 0 || std::strcmp(order[i - 1]->name, order[i]->name) != 0) group_start[groups++] = i;
    group_start[groups] = n;

    const char *names[TRL_WATCH_MAX];
    int answers[TRL_WATCH_MAX];
    for (int g = 0; g < groups; ++g) names[g] = order[group_start[g]]->name;
    answer_groups(names, groups, m, answers);
    for (int g = 0; g < groups; ++g)
        for (int i = group_start[g]; i < group_start[g + 1]; ++i) order[i]->answer = answers[g];
    for (int g = 0; g < groups; ++g) {
        bool due = all_next || zone_changed;
        for (int i = group_start[g]; i < group_start[g + 1] && !due; ++i)
            due = !order[i]->evaluated || order[i]->next_change <= now;
        if (!due) continue;
        const time_t next = next_change_at(order[group_start[g]]->name, m);
        for (int i = group_start[g]; i < group_start[g + 1]; ++i) order[i]->next_change = next;
    }
}

// Stores the results in the watches that still exist: a changed answer goes
// on the list of callbacks. Under the library lock.
void apply_results(const SnapshotList &list, DueList &due) {
    assert_library_lock_held();
    for (int i = 0; i < list.count; ++i) {
        const Snapshot &s = list.items[i];
        Watch &w = g_watches[s.slot];
        if (w.id != s.id) continue;  // unwatched meanwhile
        w.next_change = s.next_change;
        w.evaluated = true;
        if (s.answer == w.last) continue;
        w.last = s.answer;
        Due &d = due.items[due.count++];
        d.slot = s.slot;
        d.id = w.id;
        d.fn = w.fn;
        d.arg = w.arg;
        d.answer = s.answer;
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
    bool unseen = false;
    for (const Watch &w : g_watches) {
        if (w.id == 0) continue;
        unseen = unseen || !w.evaluated;
        if (w.next_change < earliest) earliest = w.next_change;
    }
    time_t delay = kLongestSleep;
    if (earliest != kNever && earliest - now < delay) delay = earliest - now < 1 ? 1 : earliest - now;
    // A watch made while a refresh ran outside the lock still waits for its
    // first callback: at the next turn.
    if (unseen) delay = 0;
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

// Drops the watch's binding; the last one sends the unbind whenever the
// server may hold the binding, that is while connected: a flagged entry may
// still be bound there (an update of it was refused, say), and an unbind of
// a name the server does not hold costs it nothing. The sender refuses
// while not connected, when the server holds no binding of ours.
void drop_binding_locked(const char *name) {
    trl_apply_info *entry = under_lock::lookup_apply_info(name);
    if (entry == nullptr) return;  // the application unbound it itself
    if (entry->refcnt == 1) (void)trl_client_send_unbind_time_range(g_trl_top.client, entry);
    under_lock::del_apply_info(entry);
}

// Recomputes the watches of `name` (all of them for nullptr), re-arms the
// timer (a pending earlier wake is kept unless `rearm_always`) and runs the
// callbacks of the changed answers. `all_next`: the ranges may have changed,
// so every next change is searched for again.
void refresh_and_deliver(const char *name, bool rearm_always, bool all_next) {
    SnapshotList list;
    {
        LibraryLock lock;
        take_snapshot(name, list);
    }
    const time_t now = now_seconds();
    evaluate(list, now, all_next);
    DueList due;
    due.count = 0;
    {
        LibraryLock lock;
        apply_results(list, due);
        rearm_locked(now, rearm_always);
    }
    deliver(due);
}

// The watch timer: every answer afresh (the zone may have changed), the
// next changes that are due, then the callbacks of the changed answers.
int watch_timer(struct zt_thread *task) {
    (void)task;
    {
        LibraryLock lock;
        g_timer_armed = false;
        if (g_watch_count == 0) return 0;
    }
    refresh_and_deliver(nullptr, true, false);
    return 0;
}

// The wake after updates: the watches of the noted names.
int update_wake(struct zt_thread *task) {
    (void)task;
    char name[TRL_NAME_SIZE];
    bool all = false;
    {
        LibraryLock lock;
        g_update_wake_armed = false;
        if (!g_noted_any || g_watch_count == 0) return 0;
        all = g_noted_all;
        std::memcpy(name, g_noted, sizeof name);
        g_noted_any = g_noted_all = false;
    }
    refresh_and_deliver(all ? nullptr : name, false, true);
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
    tr_client *client = g_trl_top.client;
    if (g_update_wake_armed || client == nullptr) return;
    zt_thread_insert_timer(client->master, &g_update_task, update_wake, nullptr, 0, kUpdateWakeName);
    g_update_wake_armed = true;
}

void watch_updates_applied() {
    // Nothing to do: the wake was armed when the update was noted, and it
    // runs at the next turn of the loop, after every message read together.
}

void watch_clock_for_test(time_t (*now)()) { g_clock.store(now, std::memory_order_relaxed); }

}  // namespace trl::detail

extern "C" {

int trl_watch_time_range(const char *name, trl_watch_fn fn, void *arg) {
    if (!valid_watch(name, fn)) return -1;
    ApplicationLock lock;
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
    w.evaluated = false;
    ++g_watch_count;
    // The first callback, with the current answer, at the next turn.
    arm_locked(0, now_seconds());
    return 0;
}

int trl_unwatch_time_range(const char *name, trl_watch_fn fn, void *arg) {
    if (!valid_watch(name, fn)) return -1;
    uint64_t id = 0;
    {
        ApplicationLock lock;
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
