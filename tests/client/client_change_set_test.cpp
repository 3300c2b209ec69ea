// A range's change that arrives whole (several messages read in one event)
// is applied under one hold of the library lock: a question on another
// thread sees the range before or after it, never in between, and a watch
// looks at it once. One hold takes at most a delete (first), two window
// updates and two period messages, and a window after periods ends it.
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/client_fixture.h"
#include "client/trl_watch_internal.h"

namespace trl::test {
namespace {

// Wednesday noon: the watches and the questions use this moment.
const time_t kNow = utc(2024, 1, 10, 12, 0);
time_t fixed_now() { return kNow; }

const trl_mibtime kOpen = mibtime(2000, 1, 1, 0, 0);
const trl_mibtime kOpenEnd = mibtime(2099, 12, 31, 23, 59);
const trl_mibtime kPast = mibtime(2001, 1, 1, 0, 0);
const trl_mibtime kPastEnd = mibtime(2001, 12, 31, 23, 59);
trl_mibtime closed_start() {
    trl_mibtime t{};
    for (auto &o : t.octet) o = 0xFF;  // every moment is below it
    return t;
}

// Inside at kNow: every day all day, as one period or as two.
const trl_period kDaily = period(TRL_PERIOD_DAYS, 0x7f, 0, mibtime(0, 0, 0, 0, 0), mibtime(0, 0, 0, 23, 59));
const trl_period kWorkdays = period(TRL_PERIOD_DAYS, 0x1f, 0, mibtime(0, 0, 0, 0, 0), mibtime(0, 0, 0, 23, 59));
const trl_period kWeekend = period(TRL_PERIOD_DAYS, 0x60, 0, mibtime(0, 0, 0, 0, 0), mibtime(0, 0, 0, 23, 59));
// Outside at kNow: Sunday mornings.
const trl_period kSunday = period(TRL_PERIOD_DAYS, 0x40, 0, mibtime(0, 0, 0, 8, 0), mibtime(0, 0, 0, 9, 0));

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ChangeSetTest : public ClientTest {
public:
    void SetUp() override {
        ClientTest::SetUp();
        trl::detail::watch_clock_for_test(fixed_now);
        init_connected();
    }
    void TearDown() override {
        trl::detail::watch_clock_for_test(nullptr);
        ClientTest::TearDown();
    }

    std::vector<uint8_t> window(trl_mibtime start, trl_mibtime end) {
        return server_->frame(TR_MSG_TIME_RANGE_UPDATE, TestServer::encode_time_range("office", start, end));
    }
    std::vector<uint8_t> del() {
        return server_->frame(TR_MSG_TIME_RANGE_DEL, TestServer::encode_time_range("office", {}, {}));
    }
    std::vector<uint8_t> periods(uint16_t type, const std::vector<trl_period> &p) {
        return server_->frame(type, TestServer::encode_periods("office", p));
    }
    // The whole range as a server answers a bind: delete, closed window,
    // periods, window.
    std::vector<uint8_t> whole(const std::vector<trl_period> &p, trl_mibtime start = kOpen,
                               trl_mibtime end = kOpenEnd) {
        return del() + window(closed_start(), {}) + periods(TR_MSG_PERIOD_UPDATE, p) + window(start, end);
    }

    int period_count() {
        LibraryLock lock;
        const trl_time_range *tr = trl_lookup_time_range("office");
        return tr == nullptr ? -1 : tr->period_count;
    }
    bool window_is(const trl_mibtime &start) {
        LibraryLock lock;
        const trl_time_range *tr = trl_lookup_time_range("office");
        return tr != nullptr && std::memcmp(&tr->start, &start, sizeof start) == 0;
    }
    // Sends the bytes in one write and then a lib-show of an unknown type;
    // returns once its line shows that everything before it was applied.
    void send_together(const std::vector<uint8_t> &bytes) {
        const uint8_t saved = g_trl_top.msg_debug;
        g_trl_top.msg_debug = 1;
        const int before = log_.count("[TRL]:Unknown type, 77.\n");
        ASSERT_TRUE(server_->send_raw(bytes));
        ASSERT_TRUE(server_->send_lib_show(77));
        ASSERT_TRUE(pump_until([&] { return log_.count("[TRL]:Unknown type, 77.\n") > before; }));
        g_trl_top.msg_debug = saved;
        // The watches look at what the updates touched at the next turn.
        zt_thread_master_run_once(master_, 0);
    }
    // Another thread tries the lock and, when it gets it, asks about
    // "office"; -1 when the lock was held (by the loop thread, inside a hold).
    static int ask_from_another_thread() {
        int got = -1;
        std::thread asker([&] {
            if (pthread_mutex_trylock(&g_trl_top.lock) != 0) return;
            got = trl_is_time_in_time_range("office", &kNow);
            pthread_mutex_unlock(&g_trl_top.lock);
        });
        asker.join();
        return got;
    }
    // Sends the bytes together and returns the answers another thread got
    // between the holds of the lock that applied them: it asks at the start
    // of every read (outside any hold) and once at the end. Repeats are
    // folded and the answer before the bytes is left out, so the result is
    // the answer after each hold that changed it.
    std::vector<int> answers_between_holds(const std::vector<uint8_t> &bytes) {
        std::vector<int> seen;
        log_.on_line([&](const std::string &line) {
            if (line == "[TRL]:Recv message.\n") seen.push_back(ask_from_another_thread());
        });
        send_together(bytes);
        log_.on_line(nullptr);
        seen.push_back(trl_is_time_in_time_range("office", &kNow));
        std::vector<int> changes;
        for (std::size_t i = 1; i < seen.size(); ++i)
            if (seen[i] != seen[i - 1]) changes.push_back(seen[i]);
        return changes;
    }

    static void on_watch(const char *, int answer, void *arg) {
        static_cast<std::vector<int> *>(arg)->push_back(answer);
    }
    // Watches "office" and waits for the first callback (2: not there yet).
    void watch() {
        const std::size_t before = server_->message_count();
        ASSERT_EQ(trl_watch_time_range("office", on_watch, &answers_), 0);
        ASSERT_TRUE(wait_messages(before + 1));
        ASSERT_TRUE(pump_until([&] { return !answers_.empty(); }));
        ASSERT_EQ(answers_, std::vector<int>{TRL_RANGE_ERROR});
    }

    std::vector<int> answers_;
};

// Every handler line of the change is logged on the loop thread while the
// change is applied, and a read line before each message is read; at each,
// another thread tries the lock and, when it gets it, asks the question. It
// must never get in between two messages: not inside the hold, and not
// between two reads either (a change read message by message would be
// applied in as many holds).
TEST_F(ChangeSetTest, QuestionOnAnotherThreadNeverSeesTheRangeHalfChanged) {
    send_together(whole({kDaily}));
    ASSERT_EQ(period_count(), 1);
    ASSERT_EQ(trl_is_time_in_time_range("office", &kNow), TRL_IN_RANGE);

    std::vector<int> seen;  // answers got by the other thread, -1: lock busy
    int handler_lines = 0;
    int answered_at_reads = 0;  // asks at read lines that got the lock
    log_.on_line([&](const std::string &line) {
        const bool handler =
            line.compare(0, 15, "[TRL]:Recv time") == 0 || line.compare(0, 17, "[TRL]:Recv period") == 0;
        const bool read = line == "[TRL]:Recv message.\n";
        if (!handler && !read) return;
        handler_lines += handler ? 1 : 0;
        seen.push_back(ask_from_another_thread());
        answered_at_reads += read && seen.back() != -1 ? 1 : 0;
    });
    // Replaces both the periods and the window's copy; the answer stays.
    send_together(whole({kWorkdays, kWeekend}));
    log_.on_line(nullptr);
    ASSERT_EQ(period_count(), 2);
    ASSERT_EQ(handler_lines, 5);  // one line per period record
    EXPECT_GT(answered_at_reads, 0) << "no question was asked outside the hold";
    for (int got : seen) EXPECT_TRUE(got == -1 || got == TRL_IN_RANGE) << "a question saw " << got;
}

TEST_F(ChangeSetTest, WatchLooksOnceAtAChangeThatArrivedWhole) {
    watch();
    send_together(whole({kDaily}));
    EXPECT_EQ(answers_, (std::vector<int>{TRL_RANGE_ERROR, TRL_IN_RANGE}));
    // A new copy of every period and of the window: no false "outside".
    send_together(whole({kWorkdays, kWeekend}));
    send_together(whole({kDaily}));
    EXPECT_EQ(period_count(), 1);
    EXPECT_EQ(answers_, (std::vector<int>{TRL_RANGE_ERROR, TRL_IN_RANGE}));
}

struct HoldCase {
    const char *label;
    // Builds the start state and then the bytes sent together.
    std::vector<uint8_t> (*start)(ChangeSetTest &);
    std::vector<uint8_t> (*together)(ChangeSetTest &);
    std::vector<int> answers;  // the answer after each hold that changed it
};

class HoldBoundTest : public ChangeSetTest, public ::testing::WithParamInterface<HoldCase> {};

void PrintTo(const HoldCase &c, std::ostream *os) { *os << c.label; }

// Each case starts inside or outside and sends changes that end where they
// began unless they are cut into holds where the bound says: another thread
// asks between holds and sees where each ended.
std::vector<HoldCase> hold_cases() {
    return {
        // A delete starts a hold of its own: two whole answers, two holds.
        {"DeleteStartsAHold", [](ChangeSetTest &t) { return t.whole({kDaily}); },
         [](ChangeSetTest &t) {
             return t.whole({kDaily}, kPast, kPastEnd) + t.whole({kDaily});
         },
         {TRL_NOT_IN_RANGE, TRL_IN_RANGE}},
        // Two window updates per hold.
        {"ThirdWindowStartsAHold", [](ChangeSetTest &t) { return t.whole({kDaily}); },
         [](ChangeSetTest &t) {
             return t.window(kOpen, kOpenEnd) + t.window(kPast, kPastEnd) + t.window(kOpen, kOpenEnd);
         },
         {TRL_NOT_IN_RANGE, TRL_IN_RANGE}},
        // Two period messages per hold.
        {"ThirdPeriodMessageStartsAHold",
         [](ChangeSetTest &t) { return t.whole({kDaily}); },
         [](ChangeSetTest &t) {
             return t.periods(TR_MSG_PERIOD_DEL, {kDaily}) + t.periods(TR_MSG_PERIOD_UPDATE, {kSunday}) +
                    t.periods(TR_MSG_PERIOD_UPDATE, {kDaily});
         },
         {TRL_NOT_IN_RANGE, TRL_IN_RANGE}},
        // The window that follows the periods ends the change.
        {"WindowAfterPeriodsEndsTheHold",
         [](ChangeSetTest &t) { return t.whole({kSunday}); },
         [](ChangeSetTest &t) {
             return t.window(closed_start(), {}) + t.periods(TR_MSG_PERIOD_UPDATE, {kDaily}) +
                    t.window(kOpen, kOpenEnd) + t.periods(TR_MSG_PERIOD_DEL, {kDaily});
         },
         {TRL_IN_RANGE, TRL_NOT_IN_RANGE}},
    };
}

TEST_P(HoldBoundTest, HoldsEndWhereTheBoundSays) {
    const HoldCase &c = GetParam();
    send_together(c.start(*this));
    EXPECT_EQ(answers_between_holds(c.together(*this)), c.answers);
}

INSTANTIATE_TEST_SUITE_P(Cases, HoldBoundTest, ::testing::ValuesIn(hold_cases()),
                         [](const ::testing::TestParamInfo<HoldCase> &info) { return info.param.label; });

// Messages of another range, or a lib-show, between two of one range's
// messages end the hold: only a change that arrived unbroken is one.
TEST_F(ChangeSetTest, OtherMessagesBetweenEndTheHold) {
    watch();
    send_together(whole({kDaily}));
    const std::vector<uint8_t> other =
        server_->frame(TR_MSG_TIME_RANGE_UPDATE, TestServer::encode_time_range("other", kOpen, kOpenEnd));
    EXPECT_EQ(answers_between_holds(window(kPast, kPastEnd) + other + window(kOpen, kOpenEnd)),
              (std::vector<int>{TRL_NOT_IN_RANGE, TRL_IN_RANGE}));
    EXPECT_TRUE(in_table("other"));
}

}  // namespace
}  // namespace trl::test
