// The library lock holds others back: while one thread holds it, the loop
// thread handling a lost connection does not mark the handler, and a question
// from another thread is not answered. The test thread takes the lock, lets
// the other thread run until it arrives at the lock, checks that nothing has
// changed, changes what it likes, and lets go: the other thread's change or
// answer comes after that. The executable is linked with
// --wrap=pthread_mutex_lock, so every lock call of the library's and the
// test's own code passes through the probe below on its way in; how long
// anything takes plays no part.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <mutex>
#include <thread>

#include "client/client_fixture.h"

namespace trl::test {
namespace {

// Counts the arrivals at the library lock of every thread but the one that
// holds it for the test.
class LockProbe {
public:
    static LockProbe &get() {
        static LockProbe probe;
        return probe;
    }
    void arrived() {
        if (holder_) return;
        std::lock_guard<std::mutex> lk(mu_);
        ++arrivals_;
        cv_.notify_all();
    }
    // Called by a thread that must not count as arriving.
    static void become_holder() { holder_ = true; }
    int arrivals() {
        std::lock_guard<std::mutex> lk(mu_);
        return arrivals_;
    }
    // Waits until another thread arrives after `seen` arrivals, or `finished`
    // is set; true for an arrival. The limit only ends a test that hangs.
    bool wait_arrival(int seen, const std::atomic<bool> &finished) {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, std::chrono::seconds(60), [&] { return arrivals_ > seen || finished.load(); }) &&
               arrivals_ > seen;
    }
    // Wakes wait_arrival when `finished` was set.
    void poke() {
        std::lock_guard<std::mutex> lk(mu_);
        cv_.notify_all();
    }

private:
    static thread_local bool holder_;
    std::mutex mu_;
    std::condition_variable cv_;
    int arrivals_ = 0;
};

thread_local bool LockProbe::holder_ = false;

}  // namespace
}  // namespace trl::test

extern "C" int __real_pthread_mutex_lock(pthread_mutex_t *m);
extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t *m) {
    if (m == &g_trl_top.lock) trl::test::LockProbe::get().arrived();
    return __real_pthread_mutex_lock(m);
}

namespace trl::test {
namespace {

// A thread started by start(body) that runs `body`, then sets `finished`
// and wakes the probe; joined by the destructor. Declared before the hold of
// the lock, it is joined only after the hold has let go, also when an
// assertion ends the test early.
class Other {
public:
    ~Other() { join(); }
    void start(std::function<void()> body) {
        thread_ = std::thread([this, body = std::move(body)] {
            body();
            finished.store(true);
            LockProbe::get().poke();
        });
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    std::atomic<bool> finished{false};

private:
    std::thread thread_;
};

class LockTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        LockProbe::become_holder();
    }
};

TEST_F(LockTest, LostConnectionMarksTheHandlerOnlyOnceTheLockIsFree) {
    init_connected();
    Other loop;
    {
        LibraryLock hold;
        ASSERT_EQ(handler()->connected, 1u);
        const int seen = LockProbe::get().arrivals();
        server_->close_connection();
        // The loop runs on a thread of its own until the loss is handled (a
        // reconnect is then pending), blocking wherever it meets the lock.
        loop.start([this] {
            while (!client()->reconnect_task.scheduled) zt_thread_master_run_once(master_, 5);
        });
        ASSERT_TRUE(LockProbe::get().wait_arrival(seen, loop.finished))
            << "the loop handled the loss without taking the lock";
        EXPECT_EQ(handler()->connected, 1u) << "the handler was marked while another thread held the lock";
    }
    // Once the lock is free, the loss is handled whole.
    loop.join();
    LibraryLock lock;
    EXPECT_EQ(handler()->connected, 0u);
}

// A store handler called on its own takes the lock, whichever hold another
// thread has: a hold of a change set spares only the handlers that run
// inside it, on its own thread, and ends with it.
template <class Hold>
void expect_handler_waits_for(bool applier_held_a_change_set_before) {
    tr_time_range_msg msg{};
    std::strncpy(msg.name, "held", sizeof msg.name - 1);
    msg.start = mibtime(2027, 1, 1);
    msg.end = mibtime(2027, 12, 31);
    std::atomic<bool> ready{false}, go{false};
    Other applier;
    applier.start([&] {
        if (applier_held_a_change_set_before) {
            trl::detail::ChangeSetLock earlier;
        }
        ready.store(true);
        while (!go.load()) std::this_thread::yield();
        trl_client_recv_time_range_update(nullptr, nullptr, &msg);
    });
    while (!ready.load()) std::this_thread::yield();
    {
        Hold hold;
        const int seen = LockProbe::get().arrivals();
        go.store(true);
        ASSERT_TRUE(LockProbe::get().wait_arrival(seen, applier.finished))
            << "the handler applied its record without taking the lock";
        EXPECT_EQ(trl_lookup_time_range("held"), nullptr) << "applied while another thread held the lock";
    }
    applier.join();
    LibraryLock lock;
    EXPECT_NE(trl_lookup_time_range("held"), nullptr);
}

TEST_F(LockTest, AHandlerCalledOnItsOwnWaitsForAPlainHold) {
    init_connected();
    expect_handler_waits_for<LibraryLock>(false);
}

TEST_F(LockTest, AHandlerCalledOnItsOwnWaitsForAnotherThreadsChangeSet) {
    init_connected();
    expect_handler_waits_for<trl::detail::ChangeSetLock>(false);
}

TEST_F(LockTest, AHandlerWaitsAgainOnceItsThreadsChangeSetIsOver) {
    init_connected();
    expect_handler_waits_for<LibraryLock>(true);
}

// A range created while the asker waits at the lock is in its answer.
struct Question {
    const char *what;
    std::function<int()> ask;
    int answer;  // once "late" holds the moment asked about
};

void PrintTo(const Question &q, std::ostream *os) { *os << q.what; }

constexpr time_t kMoment = 1800000000;  // 2027-01-15 08:00 UTC

class QuestionLockTest : public LockTest, public ::testing::WithParamInterface<Question> {};

TEST_P(QuestionLockTest, AQuestionIsAnsweredOnlyOnceTheLockIsFree) {
    init_connected();
    std::atomic<int> answer{-1};
    Other asker;
    {
        LibraryLock hold;
        ASSERT_EQ(trl_lookup_time_range("late"), nullptr);
        const int seen = LockProbe::get().arrivals();
        asker.start([&] { answer.store(GetParam().ask()); });
        ASSERT_TRUE(LockProbe::get().wait_arrival(seen, asker.finished))
            << "answered without taking the lock: " << answer.load();
        EXPECT_EQ(answer.load(), -1) << "answered while another thread held the lock";
        // Inside until 2027-01-15 09:59, the moment asked about included.
        const trl_mibtime start = mibtime(2027, 1, 1), end = mibtime(2027, 1, 15, 9, 59);
        ASSERT_EQ(trl_create_time_range("late", &start, &end), TRL_OK);
    }
    asker.join();
    EXPECT_EQ(answer.load(), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Questions, QuestionLockTest,
    ::testing::Values(Question{"membership",
                               [] {
                                   const time_t t = kMoment;
                                   return trl_is_time_in_time_range("late", &t);
                               },
                               TRL_IN_RANGE},
                      Question{"next_change", [] {
                                   time_t when = 0;
                                   int after = -1;
                                   const int rc = trl_next_time_range_change("late", kMoment, &when, &after);
                                   // The change: outside from 10:00 on.
                                   return rc == 0 && when == kMoment + 2 * 3600 && after == TRL_NOT_IN_RANGE
                                              ? TRL_IN_RANGE
                                              : 100 + rc;
                               },
                               TRL_IN_RANGE}));

}  // namespace
}  // namespace trl::test
