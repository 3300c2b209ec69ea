// An application thread that finds the library lock taken tries it for a
// while before it sleeps in it: it gets the lock without sleeping when the
// holder lets go in that while, sleeps in the lock and still gets it when
// the hold lasts longer, and does not spin where no processor would be left
// for the holder, nor beside another waiter. The executable is linked with --wrap for
// pthread_mutex_lock, pthread_mutex_trylock and sched_yield, so the probe
// below sees every try and every sleeping lock call of the waiters and
// orders the threads by those calls alone; how long anything takes plays no
// part.
#include <pthread.h>
#include <sched.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/trl_lock.h"

namespace {

// What one waiting thread did at the lock.
struct WaiterCalls {
    int tries = 0;   // pthread_mutex_trylock, the first one included
    int sleeps = 0;  // pthread_mutex_lock
    bool held = false;
};

class WaitProbe {
public:
    static WaitProbe &get() {
        static WaitProbe probe;
        return probe;
    }
    void reset() {
        std::lock_guard<std::mutex> lk(mu_);
        for (WaiterCalls &c : calls_) c = WaiterCalls{};
        hold_[0] = hold_[1] = false;
    }
    // Marks the calling thread as waiter `i` (0 or 1).
    static void become_waiter(int i) { waiter_ = i; }

    // Waiter `i`'s tries after the first are held back, before they try the
    // lock, until release_tries(i).
    void hold_tries(int i) {
        std::lock_guard<std::mutex> lk(mu_);
        hold_[i] = true;
    }
    void release_tries(int i) {
        std::lock_guard<std::mutex> lk(mu_);
        hold_[i] = false;
        cv_.notify_all();
    }

    void before_try() {
        if (waiter_ < 0) return;
        std::unique_lock<std::mutex> lk(mu_);
        WaiterCalls &c = calls_[waiter_];
        ++c.tries;
        cv_.notify_all();
        if (c.tries >= 2) cv_.wait_for(lk, std::chrono::seconds(60), [&] { return !hold_[waiter_]; });
    }
    void before_sleep() {
        if (waiter_ < 0) return;
        std::lock_guard<std::mutex> lk(mu_);
        ++calls_[waiter_].sleeps;
        cv_.notify_all();
    }
    void after_wait() {
        std::lock_guard<std::mutex> lk(mu_);
        calls_[waiter_].held = true;
        cv_.notify_all();
    }
    void on_yield() {
        std::lock_guard<std::mutex> lk(mu_);
        ++yields_;
    }

    // Waits until waiter `i` has tried the lock `tries` times or sleeps in
    // it; the limit only ends a test that hangs.
    WaiterCalls wait_for(int i, int tries) {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait_for(lk, std::chrono::seconds(60),
                     [&] { return calls_[i].tries >= tries || calls_[i].sleeps > 0; });
        return calls_[i];
    }
    WaiterCalls calls(int i) {
        std::lock_guard<std::mutex> lk(mu_);
        return calls_[i];
    }
    int yields() {
        std::lock_guard<std::mutex> lk(mu_);
        return yields_;
    }

private:
    static thread_local int waiter_;
    std::mutex mu_;
    std::condition_variable cv_;
    WaiterCalls calls_[2];
    bool hold_[2] = {false, false};
    int yields_ = 0;
};

thread_local int WaitProbe::waiter_ = -1;

}  // namespace

extern "C" int __real_pthread_mutex_lock(pthread_mutex_t *m);
extern "C" int __real_pthread_mutex_trylock(pthread_mutex_t *m);
extern "C" int __real_sched_yield();

extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t *m) {
    if (m == &g_trl_top.lock) WaitProbe::get().before_sleep();
    return __real_pthread_mutex_lock(m);
}

extern "C" int __wrap_pthread_mutex_trylock(pthread_mutex_t *m) {
    if (m == &g_trl_top.lock) WaitProbe::get().before_try();
    return __real_pthread_mutex_trylock(m);
}

extern "C" int __wrap_sched_yield() {
    WaitProbe::get().on_yield();
    return __real_sched_yield();
}

namespace {

class LockWait : public ::testing::Test {
protected:
    void SetUp() override {
        WaitProbe::get().reset();
        pthread_mutexattr_t attr;
        ASSERT_EQ(pthread_mutexattr_init(&attr), 0);
        ASSERT_EQ(pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE), 0);
        ASSERT_EQ(pthread_mutex_init(&g_trl_top.lock, &attr), 0);
        pthread_mutexattr_destroy(&attr);
        cpu_set_t set;
        CPU_ZERO(&set);
        ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) cpus_.push_back(cpu);
    }
    void TearDown() override { pthread_mutex_destroy(&g_trl_top.lock); }

    // A thread that, allowed `cpus` processors, waits as an application
    // call does and lets go at once.
    std::thread waiter(int i, int cpus) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int k = 0; k < cpus; ++k) CPU_SET(cpus_[k], &set);
        return std::thread([i, set] {
            if (sched_setaffinity(0, sizeof set, &set) != 0) return;
            WaitProbe::become_waiter(i);
            {
                trl::detail::ApplicationLock lock;
                WaitProbe::get().after_wait();
            }
        });
    }
    // The test thread's own hold, as an application takes it.
    static void hold() { ASSERT_EQ(pthread_mutex_lock(&g_trl_top.lock), 0); }
    static void let_go() { ASSERT_EQ(pthread_mutex_unlock(&g_trl_top.lock), 0); }

    // True when a hand-over right now finds no announced waiter left: it
    // returns without yielding.
    static bool no_waiter_announced() {
        const int before = WaitProbe::get().yields();
        trl::detail::hand_over_library_lock();
        return WaitProbe::get().yields() == before;
    }

    std::vector<int> cpus_;
};

TEST_F(LockWait, AWaiterGetsTheLockReleasedWhileItTriesWithoutSleeping) {
    if (cpus_.size() < 2) GTEST_SKIP() << "a waiter spins only with a processor left for the holder";
    hold();
    WaitProbe::get().hold_tries(0);
    std::thread t = waiter(0, 2);
    // The waiter found the lock taken and is about to try it again.
    const WaiterCalls seen = WaitProbe::get().wait_for(0, 2);
    let_go();
    WaitProbe::get().release_tries(0);
    t.join();
    const WaiterCalls done = WaitProbe::get().calls(0);
    EXPECT_EQ(seen.sleeps, 0) << "the waiter slept in the lock at once";
    EXPECT_TRUE(done.held);
    EXPECT_EQ(done.sleeps, 0) << "the waiter slept although the lock was free at its next try";
    EXPECT_EQ(done.tries, 2);
    EXPECT_TRUE(no_waiter_announced()) << "the wait served by a try was not counted as ended";
}

TEST_F(LockWait, AWaiterThatOutlastsItsTriesSleepsInTheLockAndGetsIt) {
    if (cpus_.size() < 2) GTEST_SKIP() << "a waiter spins only with a processor left for the holder";
    hold();
    std::thread t = waiter(0, 2);
    // The hold lasts until the waiter has given up trying.
    const WaiterCalls seen = WaitProbe::get().wait_for(0, 1 << 30);
    EXPECT_EQ(seen.sleeps, 1) << "the waiter kept trying while the lock stayed taken";
    EXPECT_GE(seen.tries, 2) << "the waiter did not try again before it slept";
    EXPECT_FALSE(seen.held);
    let_go();
    t.join();
    EXPECT_TRUE(WaitProbe::get().calls(0).held);
    EXPECT_TRUE(no_waiter_announced());
}

TEST_F(LockWait, AWaiterOnASingleProcessorSleepsInTheLockAtOnce) {
    hold();
    std::thread t = waiter(0, 1);
    const WaiterCalls seen = WaitProbe::get().wait_for(0, 1 << 30);
    let_go();
    t.join();
    EXPECT_EQ(seen.tries, 1) << "the waiter spun where the holder needs its processor";
    EXPECT_EQ(seen.sleeps, 1);
    EXPECT_TRUE(WaitProbe::get().calls(0).held);
    EXPECT_TRUE(no_waiter_announced());
}

TEST_F(LockWait, ASecondWaiterSleepsWhileTheFirstSpins) {
    if (cpus_.size() < 2) GTEST_SKIP() << "a waiter spins only with a processor left for the holder";
    hold();
    WaitProbe::get().hold_tries(0);
    std::thread first = waiter(0, 2);
    ASSERT_EQ(WaitProbe::get().wait_for(0, 2).sleeps, 0);
    // The first waiter spins (held back before its next try); the second,
    // free to run on every processor, finds it waiting.
    std::thread second = waiter(1, static_cast<int>(cpus_.size()));
    const WaiterCalls seen = WaitProbe::get().wait_for(1, 2);
    let_go();
    WaitProbe::get().release_tries(0);
    first.join();
    second.join();
    EXPECT_EQ(seen.tries, 1) << "the second waiter spun beside the first";
    EXPECT_EQ(seen.sleeps, 1);
    EXPECT_TRUE(WaitProbe::get().calls(0).held);
    EXPECT_TRUE(WaitProbe::get().calls(1).held);
    EXPECT_TRUE(no_waiter_announced());
}

}  // namespace
