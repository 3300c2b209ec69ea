// Event-loop stand-in: timer order and once-only firing, cancellation,
// re-insertion, rescheduling from a callback, finish, the manual clock, and
// waking the loop from other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zt_thread.h"

namespace {

// A task that appends its name to a shared log when it fires.
struct Probe {
    zt_thread task{};
    std::vector<std::string> *log = nullptr;
    std::string label;
    int fired = 0;
};

int record(zt_thread *t) {
    auto *p = static_cast<Probe *>(t->arg);
    EXPECT_EQ(t, &p->task);
    EXPECT_EQ(0u, t->scheduled) << "scheduled must be clear inside the callback";
    ++p->fired;
    if (p->log != nullptr) p->log->push_back(p->label);
    return 0;
}

class LoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        m = zt_thread_master_create();
        ASSERT_NE(nullptr, m);
        zt_thread_master_set_manual_clock(m, 1);
    }
    void TearDown() override { zt_thread_master_free(m); }

    void schedule(Probe &p, const char *label, int delay) {
        p.log = &log;
        p.label = label;
        zt_thread_insert_timer(m, &p.task, record, &p, delay, label);
    }
    // Runs turns without waiting until one runs nothing.
    int drain() {
        int total = 0;
        for (int r; (r = zt_thread_master_run_once(m, 0)) > 0;) total += r;
        return total;
    }

    zt_thread_master *m = nullptr;
    std::vector<std::string> log;
};

TEST_F(LoopTest, TimersFireInDueOrderAndOnce) {
    Probe ten, one_a, zero, one_b, three;
    schedule(ten, "ten", 10);
    schedule(one_a, "one_a", 1);
    schedule(zero, "zero", 0);
    schedule(one_b, "one_b", 1);  // same due time: insertion order decides
    schedule(three, "three", 3);
    EXPECT_TRUE(ten.task.scheduled && one_a.task.scheduled && zero.task.scheduled);

    EXPECT_EQ(1, zt_thread_master_run_once(m, 0));
    EXPECT_EQ(std::vector<std::string>({"zero"}), log);
    EXPECT_EQ(0, drain()) << "nothing else is due before the clock moves";

    zt_thread_master_advance(m, 1);
    EXPECT_EQ(2, zt_thread_master_run_once(m, 0));
    zt_thread_master_advance(m, 20);  // well past both remaining: still in due order
    EXPECT_EQ(2, zt_thread_master_run_once(m, 0));
    EXPECT_EQ(std::vector<std::string>({"zero", "one_a", "one_b", "three", "ten"}), log);

    zt_thread_master_advance(m, 100);
    EXPECT_EQ(0, drain());
    for (Probe *p : {&ten, &one_a, &zero, &one_b, &three}) {
        EXPECT_EQ(1, p->fired) << p->label;
        EXPECT_EQ(0u, p->task.scheduled) << p->label;
    }
}

TEST_F(LoopTest, ManualClockFiresExactlyAtTheDueTimeAndNeverWaitsForATimer) {
    Probe p;
    schedule(p, "p", 10);
    zt_thread_master_advance(m, 9);
    // A timer that is not due must not make run_once wait for it, nor fire.
    EXPECT_EQ(0, zt_thread_master_run_once(m, 20));
    EXPECT_EQ(0, p.fired);
    zt_thread_master_advance(m, 1);
    EXPECT_EQ(1, zt_thread_master_run_once(m, 0));
    EXPECT_EQ(1, p.fired);
    // Advancing does nothing once the manual clock is off again.
    zt_thread_master_set_manual_clock(m, 0);
    schedule(p, "p", 5);
    zt_thread_master_advance(m, 100);
    EXPECT_EQ(0, zt_thread_master_run_once(m, 0));
    zt_thread_cancel(&p.task);
}

TEST_F(LoopTest, CancelStopsOnlyTheCancelledTask) {
    Probe a, b, idle;
    schedule(a, "a", 1);
    schedule(b, "b", 1);
    zt_thread_cancel(&a.task);
    EXPECT_EQ(0u, a.task.scheduled);
    zt_thread_cancel(&a.task);     // cancelling twice is harmless
    zt_thread_cancel(&idle.task);  // never scheduled: left alone
    zt_thread_master_advance(m, 1);
    EXPECT_EQ(1, drain());
    EXPECT_EQ(std::vector<std::string>({"b"}), log);
}

TEST_F(LoopTest, CancelByArgumentCancelsEveryMatchingTask) {
    struct Slot {
        zt_thread task{};
    } slots[4];
    int fired_a = 0, fired_b = 0;
    auto count = [](zt_thread *t) {
        ++*static_cast<int *>(t->arg);
        return 0;
    };
    zt_thread_insert_timer(m, &slots[0].task, count, &fired_a, 0, "a0");
    zt_thread_insert_timer(m, &slots[1].task, count, &fired_b, 0, "b0");
    zt_thread_insert_timer(m, &slots[2].task, count, &fired_a, 10, "a1");
    zt_thread_insert_timer(m, &slots[3].task, count, &fired_b, 10, "b1");
    zt_thread_cancel_arg_check(m, &fired_a);
    EXPECT_EQ(0u, slots[0].task.scheduled);
    EXPECT_EQ(0u, slots[2].task.scheduled);
    EXPECT_EQ(1u, slots[1].task.scheduled);
    zt_thread_master_advance(m, 10);
    EXPECT_EQ(2, drain());
    EXPECT_EQ(0, fired_a);
    EXPECT_EQ(2, fired_b);
}

TEST_F(LoopTest, ReinsertWhileScheduledLeavesOneFiringWithTheNewDelay) {
    struct Case {
        int first, second;
    };
    for (Case c : {Case{10, 1}, Case{1, 10}, Case{0, 3}, Case{5, 5}}) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        Probe p, other;
        log.clear();
        schedule(other, "other", 2);
        schedule(p, "p", c.first);
        schedule(p, "p", c.second);
        EXPECT_EQ(1u, p.task.scheduled);
        for (int s = 0; s < 12; ++s) {
            if (s == c.second) {
                EXPECT_EQ(0, p.fired) << "not before the new delay";
            }
            drain();
            zt_thread_master_advance(m, 1);
        }
        drain();
        EXPECT_EQ(1, p.fired);
        EXPECT_EQ(1, other.fired) << "the queue around the moved task stays intact";
        // The record is fully off the queue: cancelling and reusing it is safe.
        zt_thread_cancel(&p.task);
        schedule(p, "p", 0);
        EXPECT_EQ(1, drain());
    }
}

struct Repeater {
    zt_thread task{};
    zt_thread_master *m = nullptr;
    int fired = 0;
    int limit = 0;
    bool was_scheduled = true;
};

int repeat(zt_thread *t) {
    auto *r = static_cast<Repeater *>(t->arg);
    r->was_scheduled = t->scheduled;
    if (++r->fired < r->limit) zt_thread_insert_timer(r->m, t, repeat, r, 1, "again");
    return 0;
}

TEST_F(LoopTest, CallbackReschedulesItsOwnTask) {
    Repeater r;
    r.m = m;
    r.limit = 3;
    zt_thread_insert_timer(m, &r.task, repeat, &r, 1, "again");
    for (int i = 0; i < 6; ++i) {
        zt_thread_master_advance(m, 1);
        drain();
    }
    EXPECT_EQ(3, r.fired);
    EXPECT_FALSE(r.was_scheduled);
    EXPECT_EQ(0u, r.task.scheduled);
}

int reinsert_now(zt_thread *t) {
    auto *r = static_cast<Repeater *>(t->arg);
    ++r->fired;
    zt_thread_insert_timer(r->m, t, reinsert_now, r, 0, "now");
    return 0;
}

TEST_F(LoopTest, DelayZeroFromACallbackRunsAtTheNextTurnNotThisOne) {
    Repeater r;
    r.m = m;
    zt_thread_insert_timer(m, &r.task, reinsert_now, &r, 0, "now");
    EXPECT_EQ(1, zt_thread_master_run_once(m, 0));
    EXPECT_EQ(1, zt_thread_master_run_once(m, 0));
    EXPECT_EQ(2, r.fired);
    zt_thread_cancel(&r.task);
    EXPECT_EQ(0, zt_thread_master_run_once(m, 0));
}

TEST_F(LoopTest, DelayZeroRunsAtTheNextTurnOnTheRealClock) {
    zt_thread_master_set_manual_clock(m, 0);
    Probe now, later;
    schedule(now, "now", 0);
    schedule(later, "later", 1);
    EXPECT_EQ(1, zt_thread_master_run_once(m, 0));
    EXPECT_EQ(1, now.fired);
    EXPECT_EQ(0, zt_thread_master_run_once(m, 10)) << "a 1 s timer is not due after 10 ms";
    zt_thread_cancel(&later.task);
}

// One callback cancels the other and frees its own record: neither the
// cancelled task nor the freed record may be touched afterwards.
struct Pair {
    zt_thread *victim = nullptr;
    int victim_fired = 0;
};

int cancel_victim_and_free_self(zt_thread *t) {
    auto *pair = static_cast<Pair *>(t->arg);
    zt_thread_cancel(pair->victim);
    delete t;
    return 0;
}

int count_victim(zt_thread *t) {
    ++static_cast<Pair *>(t->arg)->victim_fired;
    return 0;
}

TEST_F(LoopTest, CallbackMayCancelAnotherDueTaskAndFreeItsOwnRecord) {
    Pair pair;
    auto *first = new zt_thread{};
    zt_thread victim{};
    pair.victim = &victim;
    zt_thread_insert_timer(m, first, cancel_victim_and_free_self, &pair, 1, "first");
    zt_thread_insert_timer(m, &victim, count_victim, &pair, 1, "victim");
    zt_thread_master_advance(m, 1);
    EXPECT_EQ(1, zt_thread_master_run_once(m, 0));
    EXPECT_EQ(0, pair.victim_fired);
}

TEST_F(LoopTest, FinishCancelsEverythingAndEndsTheLoop) {
    Probe a, b;
    schedule(a, "a", 0);
    schedule(b, "b", 10);
    zt_thread_master_finish(m);
    EXPECT_EQ(0u, a.task.scheduled);
    EXPECT_EQ(0u, b.task.scheduled);
    EXPECT_EQ(nullptr, a.task.master);
    EXPECT_EQ(-1, zt_thread_master_run_once(m, 0));
    EXPECT_EQ(-1, zt_thread_master_run(m));
    schedule(a, "a", 0);  // a finished loop schedules nothing
    EXPECT_EQ(0u, a.task.scheduled);
    zt_thread_master_advance(m, 10);
    EXPECT_EQ(-1, zt_thread_master_run_once(m, 0));
    EXPECT_EQ(0, a.fired + b.fired);
}

struct Finisher {
    zt_thread task{};
    zt_thread_master *m = nullptr;
};

int finish_loop(zt_thread *t) {
    zt_thread_master_finish(static_cast<Finisher *>(t->arg)->m);
    return 0;
}

TEST_F(LoopTest, FinishFromACallbackMakesRunReturnAndSkipsTheRestOfTheTurn) {
    Finisher f;
    f.m = m;
    Probe after;
    zt_thread_insert_timer(m, &f.task, finish_loop, &f, 0, "finish");
    schedule(after, "after", 0);
    EXPECT_EQ(-1, zt_thread_master_run(m));
    EXPECT_EQ(0, after.fired);
    EXPECT_EQ(0u, after.task.scheduled);
}

int nested_run(zt_thread *t) {
    auto *ok = static_cast<std::pair<zt_thread_master *, int> *>(t->arg);
    errno = 0;
    ok->second = zt_thread_master_run_once(ok->first, 0) == -1 && errno == EBUSY;
    return 0;
}

TEST_F(LoopTest, RunningTheLoopFromItsOwnCallbackIsRefused) {
    std::pair<zt_thread_master *, int> ctx{m, 0};
    zt_thread t{};
    zt_thread_insert_timer(m, &t, nested_run, &ctx, 0, "nested");
    EXPECT_EQ(1, zt_thread_master_run_once(m, 0));
    EXPECT_EQ(1, ctx.second);
}

// ---- Other threads ----

TEST(LoopThreads, StopFromAnotherThreadWakesABlockedRun) {
    zt_thread_master *m = zt_thread_master_create();
    ASSERT_NE(nullptr, m);
    std::atomic<int> result{99};
    std::thread loop([&] { result = zt_thread_master_run(m); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it block in poll
    zt_thread_master_stop(m);
    loop.join();
    EXPECT_EQ(0, result.load());
    // A stop that comes before the run is not lost either.
    zt_thread_master_stop(m);
    EXPECT_EQ(0, zt_thread_master_run(m));
    zt_thread_master_free(m);
}

struct Shared {
    zt_thread_master *m = nullptr;
    std::mutex app_lock;  // stands for the library lock
    std::atomic<int> fired{0};
};

int fire_under_app_lock(zt_thread *t) {
    auto *s = static_cast<Shared *>(t->arg);
    std::lock_guard<std::mutex> guard(s->app_lock);
    s->fired.fetch_add(1);
    return 0;
}

int stop_loop(zt_thread *t) {
    zt_thread_master_stop(static_cast<Shared *>(t->arg)->m);
    return 0;
}

// Insertion and cancellation from an application thread that holds its own
// lock, while the loop thread runs callbacks that take the same lock: every
// task inserted and left alone fires once, every cancelled one never, and no
// lock-order inversion arises (ThreadSanitizer watches this build).
TEST(LoopThreads, InsertAndCancelFromAnotherThreadUnderAnApplicationLock) {
    Shared s;
    s.m = zt_thread_master_create();
    ASSERT_NE(nullptr, s.m);
    std::atomic<int> result{99};
    std::thread loop([&] { result = zt_thread_master_run(s.m); });

    constexpr int kTasks = 200;
    std::vector<zt_thread> kept(kTasks), cancelled(kTasks);
    for (int i = 0; i < kTasks; ++i) {
        std::lock_guard<std::mutex> guard(s.app_lock);
        zt_thread_insert_timer(s.m, &cancelled[i], fire_under_app_lock, &s, 60, "cancelled");
        zt_thread_insert_timer(s.m, &kept[i], fire_under_app_lock, &s, 0, "kept");
        zt_thread_cancel(&cancelled[i]);
    }
    // Wait (bounded) for the loop to run every kept task, then stop it
    // through a task of its own, which runs after them.
    for (int i = 0; i < 5000 && s.fired.load() < kTasks; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    zt_thread stopper{};
    zt_thread_insert_timer(s.m, &stopper, stop_loop, &s, 0, "stop");
    loop.join();
    EXPECT_EQ(0, result.load());
    EXPECT_EQ(kTasks, s.fired.load());
    zt_thread_master_free(s.m);
}

}  // namespace
