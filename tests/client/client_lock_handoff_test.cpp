// A question that waits at the library lock while the loop thread applies
// two changes back to back gets in between them: the loop thread, having
// released the lock after the first change, does not take it again for the
// second before the waiting question has had it. The executable is linked
// with --wrap for pthread_mutex_lock, pthread_mutex_unlock and sched_yield,
// so the probe below sees every lock call of the library and orders the two
// threads by those calls alone; how long anything takes plays no part.
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "client/client_fixture.h"
#include "support/mibtime_build.h"

namespace trl::test {
namespace {

// Where the loop thread and the asking thread stand at the library lock.
class HandoffProbe {
public:
    static HandoffProbe &get() {
        static HandoffProbe probe;
        return probe;
    }
    static void become_loop() { loop_ = true; }
    static void become_asker() { asker_ = true; }

    // Before a lock call of the library lock.
    void before_lock() {
        if (!asker_) return;
        std::unique_lock<std::mutex> lk(mu_);
        asker_arrived_ = true;
        cv_.notify_all();
        // The asker goes on to the lock only once the loop thread, done
        // with the first change, either yields or has taken the lock again.
        cv_.wait(lk, [&] { return go_; });
    }
    // After a lock call of the library lock returned.
    void after_lock() {
        if (asker_) {
            std::lock_guard<std::mutex> lk(mu_);
            asker_in_ = true;
            asker_in_after_holds_ = loop_holds_;
            cv_.notify_all();
            return;
        }
        if (!loop_ || depth_++ != 0) return;
        std::unique_lock<std::mutex> lk(mu_);
        ++loop_holds_;
        cv_.notify_all();
        if (loop_holds_ == 1) {
            // Inside the first change: the asker arrives and waits.
            cv_.wait(lk, [&] { return asker_arrived_; });
        } else {
            // The loop thread holds the lock again: the asker may go on.
            go_ = true;
            cv_.notify_all();
        }
    }
    // Before an unlock of the library lock.
    void before_unlock() {
        if (loop_) --depth_;
    }
    // A yield of the loop thread between its first and second hold lets
    // the asker go on and lasts until the asker has the lock.
    void on_yield() {
        if (!loop_ || depth_ != 0) return;
        std::unique_lock<std::mutex> lk(mu_);
        if (loop_holds_ != 1 || !asker_arrived_) return;
        go_ = true;
        cv_.notify_all();
        cv_.wait_for(lk, std::chrono::seconds(60), [&] { return asker_in_; });
    }

    int loop_holds() {
        std::lock_guard<std::mutex> lk(mu_);
        return loop_holds_;
    }
    bool wait_loop_holds(int n) {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, std::chrono::seconds(60), [&] { return loop_holds_ >= n; });
    }
    bool wait_asker_in() {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, std::chrono::seconds(60), [&] { return asker_in_; });
    }
    // How many holds the loop thread had taken when the asker got the lock.
    int asker_in_after_holds() {
        std::lock_guard<std::mutex> lk(mu_);
        return asker_in_after_holds_;
    }

private:
    static thread_local bool loop_;
    static thread_local bool asker_;
    static thread_local int depth_;
    std::mutex mu_;
    std::condition_variable cv_;
    int loop_holds_ = 0;
    bool asker_arrived_ = false;
    bool go_ = false;
    bool asker_in_ = false;
    int asker_in_after_holds_ = -1;
};

thread_local bool HandoffProbe::loop_ = false;
thread_local bool HandoffProbe::asker_ = false;
thread_local int HandoffProbe::depth_ = 0;

}  // namespace
}  // namespace trl::test

extern "C" int __real_pthread_mutex_lock(pthread_mutex_t *m);
extern "C" int __real_pthread_mutex_unlock(pthread_mutex_t *m);
extern "C" int __real_sched_yield();

extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t *m) {
    if (m != &g_trl_top.lock) return __real_pthread_mutex_lock(m);
    trl::test::HandoffProbe::get().before_lock();
    const int rc = __real_pthread_mutex_lock(m);
    trl::test::HandoffProbe::get().after_lock();
    return rc;
}

extern "C" int __wrap_pthread_mutex_unlock(pthread_mutex_t *m) {
    if (m == &g_trl_top.lock) trl::test::HandoffProbe::get().before_unlock();
    return __real_pthread_mutex_unlock(m);
}

extern "C" int __wrap_sched_yield() {
    trl::test::HandoffProbe::get().on_yield();
    return __real_sched_yield();
}

namespace trl::test {
namespace {

constexpr time_t kMoment = 1800000000;  // 2027-01-15 08:00 UTC

using LockHandoffTest = ClientTest;

TEST_F(LockHandoffTest, AWaitingQuestionGetsInBetweenTwoChangesAppliedBackToBack) {
    init_connected();
    // Two changes of two ranges, written together: "first" with its window
    // and a period, then "second", inside at the moment asked about.
    const trl_mibtime start = mibtime(2027, 1, 1), end = mibtime(2027, 12, 31, 23, 59);
    std::vector<uint8_t> burst = server_->frame(TR_MSG_TIME_RANGE_UPDATE,
                                                TestServer::encode_time_range("first", start, end));
    const std::vector<trl_period> periods = {period(TRL_PERIOD_DAYS, 0x7f, 0, tod(0, 0), tod(23, 59))};
    const std::vector<uint8_t> first_periods =
        server_->frame(TR_MSG_PERIOD_UPDATE, TestServer::encode_periods("first", periods));
    burst.insert(burst.end(), first_periods.begin(), first_periods.end());
    const std::vector<uint8_t> second =
        server_->frame(TR_MSG_TIME_RANGE_UPDATE, TestServer::encode_time_range("second", start, end));
    burst.insert(burst.end(), second.begin(), second.end());
    ASSERT_TRUE(server_->send_raw(burst));
    // Both changes wait in the socket before the loop reads the first.
    const int fd = handler()->mc->sock;
    ASSERT_TRUE(server_->wait_for(
        [&] {
            int avail = 0;
            return ioctl(fd, FIONREAD, &avail) == 0 && avail >= static_cast<int>(burst.size());
        },
        std::chrono::seconds(10)));

    std::thread loop([this] {
        HandoffProbe::become_loop();
        // Until the second change is applied; the loop takes no other hold.
        while (HandoffProbe::get().loop_holds() < 2) zt_thread_master_run_once(master_, 5);
    });
    // The asker starts while the loop thread applies the first change.
    ASSERT_TRUE(HandoffProbe::get().wait_loop_holds(1));
    std::atomic<int> answer{-1};
    std::thread asker([&] {
        HandoffProbe::become_asker();
        const time_t t = kMoment;
        answer.store(trl_is_time_in_time_range("second", &t));
    });
    const bool asker_in = HandoffProbe::get().wait_asker_in();
    asker.join();
    loop.join();
    ASSERT_TRUE(asker_in);

    EXPECT_EQ(HandoffProbe::get().asker_in_after_holds(), 1)
        << "the loop thread took the lock again before the waiting question";
    EXPECT_EQ(answer.load(), TRL_RANGE_ERROR) << "the question was answered after the second change";
    EXPECT_TRUE(in_table("first"));
    EXPECT_TRUE(in_table("second"));
}

}  // namespace
}  // namespace trl::test
