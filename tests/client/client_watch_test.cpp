// Watches against the test server on the manual clock: the first callback,
// changes by time, by updates, by a zone change, across a lost server and a
// reconnection; unwatching from inside and from another thread; refusals.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "base/trl_alloc.h"
#include "client/watch_fixture.h"

namespace trl::test {
namespace {

const trl_mibtime kMorning = mibtime(2024, 5, 6, 11, 0);
const trl_mibtime kNoon = mibtime(2024, 5, 6, 12, 0);
const trl_mibtime kNoonOne = mibtime(2024, 5, 6, 12, 1);
const trl_mibtime kFarEnd = mibtime(2030, 1, 1, 0, 0);
const trl_mibtime kHalfPastEleven = mibtime(2024, 5, 6, 11, 30);

// Gives the braced list a type to compare with rec_.take(). The call's parentheses also keep the
// commas of the list from splitting the arguments of EXPECT_EQ.
std::vector<Call> calls(std::initializer_list<Call> c) { return c; }

// Starts each test on a live connection whose first message is the client info, so the bind of a
// test's first watch is message 2.
class WatchConnected : public WatchTest {
protected:
    void SetUp() override {
        WatchTest::SetUp();
        init_connected();
    }
};

TEST_F(WatchConnected, FirstCallbackOnTheLoopThenTheChangeAtItsSecondAndNoSleepOverAMinute) {
    // Inside up to 12:01 (the whole minute): the answer turns at 12:02:00.
    send_window("office", kMorning, kNoonOne);
    ASSERT_EQ(trl_watch_time_range("office", Recorder::on_change, &rec_), 0);
    EXPECT_TRUE(rec_.take().empty()) << "the first callback runs on the loop, not in the call";
    pump_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rec_.take(), calls({{"office", TRL_IN_RANGE}}));
    ASSERT_TRUE(wait_messages(2));
    // Without the name check, two messages would not prove that the watch sent a bind for its own
    // range.
    EXPECT_EQ(names_of_type(TR_MSG_BIND_TIME_RANGE), std::vector<std::string>{"office"});

    // 90 s to go: the timer wakes after 60, recomputes, and again at 12:02.
    tick(60);
    // It is 12:01:30 now. The wake at 60 s found the same answer, and an unchanged answer must not
    // reach the callback.
    EXPECT_TRUE(rec_.take().empty());
    // 12:01:59, the last second that is still inside; the next tick makes it 12:02:00.
    tick(29);
    EXPECT_TRUE(rec_.take().empty());
    tick(1);
    EXPECT_EQ(rec_.take(), calls({{"office", TRL_NOT_IN_RANGE}}));
    // Nothing changes any more: no more callbacks, however long.
    for (int i = 0; i < 5; ++i) tick(60);
    EXPECT_TRUE(rec_.take().empty());
}

TEST_F(WatchConnected, UpdatesCallBackOnlyWhenTheAnswerReallyChanges) {
    ASSERT_EQ(trl_watch_time_range("r", Recorder::on_change, &rec_), 0);
    pump_for(std::chrono::milliseconds(20));
    // A missing range is an answer like the others, so the first callback reports it instead of
    // waiting for the range to appear.
    EXPECT_EQ(rec_.take(), calls({{"r", TRL_RANGE_ERROR}})) << "not in the table yet";

    send_window("r", kMorning, kFarEnd);
    EXPECT_EQ(rec_.take(), calls({{"r", TRL_IN_RANGE}})) << "the range appeared";
    send_window("r", kMorning, kFarEnd);
    // This update does change the stored end, from 2030 to 2029, but the current time lies inside
    // both windows.
    send_window("r", kMorning, mibtime(2029, 1, 1));
    EXPECT_TRUE(rec_.take().empty()) << "same answer after the update";

    // Two periods in one message, neither holding Monday noon: one callback
    // for the whole message.
    applied([&] {
        // Bit 0 of the day mask is Monday, so 0x02 is Tuesday 08:00 to 09:00 and 0x01 Monday 01:00
        // to 02:00. Once a range has periods, lying inside its window is no longer enough, and the
        // answer turns.
        return server_->send_period_update(
            "r", {period(TRL_PERIOD_DAYS, 0x02, 0, mibtime(0, 0, 0, 8, 0), mibtime(0, 0, 0, 9, 0)),
                  period(TRL_PERIOD_DAYS, 0x01, 0, mibtime(0, 0, 0, 1, 0), mibtime(0, 0, 0, 2, 0))});
    });
    EXPECT_EQ(rec_.take(), calls({{"r", TRL_NOT_IN_RANGE}}));
    // A period that holds now, then its deletion, then the range's.
    const trl_period noon = period(TRL_PERIOD_DAYS, 0x01, 0, mibtime(0, 0, 0, 11, 0), mibtime(0, 0, 0, 13, 0));
    applied([&] { return server_->send_period_update("r", {noon}); });
    EXPECT_EQ(rec_.take(), calls({{"r", TRL_IN_RANGE}}));
    applied([&] { return server_->send_period_delete("r", {noon}); });
    // The two earlier periods are still stored. Had the range been left with no period, the window
    // alone would decide and the answer would stay TRL_IN_RANGE.
    EXPECT_EQ(rec_.take(), calls({{"r", TRL_NOT_IN_RANGE}}));
    applied([&] { return server_->send_time_range_delete("r"); });
    EXPECT_EQ(rec_.take(), calls({{"r", TRL_RANGE_ERROR}})) << "the range went away";
    // An update of another name calls nothing back.
    send_window("other", kMorning, kFarEnd);
    EXPECT_TRUE(rec_.take().empty());
}

// An update can bring the next change closer than the pending wake: the timer
// is moved to it.
TEST_F(WatchConnected, UpdateMovesTheTimerToAnEarlierChange) {
    // The end is years away, so the pending wake comes from the 60 second limit and not from a
    // change of the answer.
    send_window("r", kMorning, kFarEnd);
    ASSERT_EQ(trl_watch_time_range("r", Recorder::on_change, &rec_), 0);
    pump_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rec_.take(), calls({{"r", TRL_IN_RANGE}}));
    tick(10);  // 12:00:40, the pending wake is at 12:01:30
    // The new end puts the change at 12:01:00, 30 seconds before the pending wake. At 12:00:40 the
    // range still holds, since minute 12:00 counts whole, hence no callback from the update
    // itself.
    send_window("r", kMorning, kNoon);
    EXPECT_TRUE(rec_.take().empty());
    tick(20);  // 12:01:00
    // Had the timer stayed at 12:01:30, nothing would be recorded yet.
    EXPECT_EQ(rec_.take(), calls({{"r", TRL_NOT_IN_RANGE}}));
}

TEST_F(WatchConnected, LostServerChangesNoAnswerAndTheBindGoesOutAgain) {
    send_window("r", kMorning, kFarEnd);
    ASSERT_EQ(trl_watch_time_range("r", Recorder::on_change, &rec_), 0);
    pump_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rec_.take(), calls({{"r", TRL_IN_RANGE}}));

    server_->close_connection();
    wait_disconnected();
    // Runs the loop without moving the clock, so a callback caused by the loss would show before
    // the reconnection is due.
    tick(0);
    EXPECT_TRUE(rec_.take().empty()) << "the table keeps its copy";
    ASSERT_NE(entry("r"), nullptr);
    // The lost connection flags the entry, which is what makes the bind go out again on the next
    // one.
    EXPECT_EQ(entry("r")->need_resend, 1);

    tick(1);  // reconnects
    // The second connection has to carry its own client info and the repeated bind.
    ASSERT_TRUE(wait_messages_on(2, 2));
    EXPECT_EQ(names_of_type(TR_MSG_BIND_TIME_RANGE, 2), std::vector<std::string>{"r"});
    EXPECT_EQ(g_trl_top.resend_count, 0u);
    // This window closed at 11:30, before the current time, so the callback shows that the watch
    // itself outlived the reconnection.
    send_window("r", kMorning, mibtime(2024, 5, 6, 11, 30));
    EXPECT_EQ(rec_.take(), calls({{"r", TRL_NOT_IN_RANGE}}));
}

// The server holds the binding although the entry is flagged: its update of
// the name was refused (the table is full), so the entry waits for a resend.
// The unwatch must still take the binding back.
TEST_F(WatchConnected, UnwatchOfAFlaggedBindingStillSendsTheUnbind) {
    ASSERT_EQ(trl_watch_time_range("r", Recorder::on_change, &rec_), 0);
    ASSERT_TRUE(wait_messages(2));
    ASSERT_EQ(server_->bound_names(), std::set<std::string>{"r"});
    {
        LibraryLock lock;
        char name[TRL_NAME_SIZE];
        for (int i = 0; i < TRL_TIME_RANGE_MAX; ++i) {
            std::snprintf(name, sizeof name, "filler-%d", i);
            ASSERT_EQ(trl_create_time_range(name, &kMorning, &kFarEnd), TRL_OK);
        }
    }
    send_window("r", kMorning, kFarEnd);
    ASSERT_NE(entry("r"), nullptr);
    ASSERT_EQ(entry("r")->need_resend, 1) << "the refused update flags the binding";

    EXPECT_EQ(trl_unwatch_time_range("r", Recorder::on_change, &rec_), 0);
    EXPECT_EQ(entry("r"), nullptr);
    ASSERT_TRUE(wait_messages(3));
    EXPECT_EQ(names_of_type(TR_MSG_UNBIND_TIME_RANGE), std::vector<std::string>{"r"});
    EXPECT_TRUE(server_->bound_names().empty());
    EXPECT_EQ(g_trl_top.resend_count, 0u);
}

// A server answers a bind with one burst: the delete, a closed window, the
// periods, then the range's own window. Read together, the watch sees the
// burst whole: one callback with the final answer, never the closed
// window's "outside" on the way.
TEST_F(WatchConnected, BurstReadTogetherCallsBackOnlyTheFinalAnswer) {
    ASSERT_EQ(trl_watch_time_range("r", Recorder::on_change, &rec_), 0);
    pump_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rec_.take(), calls({{"r", TRL_RANGE_ERROR}}));

    trl_mibtime closed;
    std::memset(closed.octet, 0xff, sizeof closed.octet);
    const trl_period noon = period(TRL_PERIOD_DAYS, 0x01, 0, mibtime(0, 0, 0, 11, 0), mibtime(0, 0, 0, 13, 0));
    std::vector<uint8_t> burst;
    for (const auto &m : {server_->frame(TR_MSG_TIME_RANGE_DEL, TestServer::encode_time_range("r", {}, {})),
                          server_->frame(TR_MSG_TIME_RANGE_UPDATE, TestServer::encode_time_range("r", closed, {})),
                          server_->frame(TR_MSG_PERIOD_UPDATE, TestServer::encode_periods("r", {noon})),
                          server_->frame(TR_MSG_TIME_RANGE_UPDATE, TestServer::encode_time_range("r", kMorning, kFarEnd))})
        burst.insert(burst.end(), m.begin(), m.end());
    applied([&] { return server_->send_raw(burst); }, 4);
    EXPECT_EQ(rec_.take(), calls({{"r", TRL_IN_RANGE}}));
}

class WatchAway : public WatchTest {
protected:
    // Passing false keeps the server from listening at first, so init() succeeds but finds nobody
    // to connect to.
    WatchAway() : WatchTest(false) {}
};

TEST_F(WatchAway, WatchWithoutTheServerSucceedsAndBindsOnConnection) {
    ASSERT_EQ(init(), 0);
    ASSERT_FALSE(connected());
    EXPECT_EQ(trl_bind_time_range("plain"), -1) << "a bind still needs the server";
    // Unlike the plain bind just refused, the watch is kept: its entry is flagged and counted for
    // resending, and the connection sends it later.
    ASSERT_EQ(trl_watch_time_range("w", Recorder::on_change, &rec_), 0);
    ASSERT_NE(entry("w"), nullptr);
    EXPECT_EQ(entry("w")->need_resend, 1);
    EXPECT_EQ(g_trl_top.resend_count, 1u);
    pump_for(std::chrono::milliseconds(20));
    // The first callback needs no server, as the answer comes from the local table, which is still
    // empty.
    EXPECT_EQ(rec_.take(), calls({{"w", TRL_RANGE_ERROR}}));

    ASSERT_TRUE(server_->listen());
    tick(1);
    ASSERT_TRUE(wait_messages(2));
    // The client info has to go out before any bind on a new connection.
    EXPECT_EQ(server_->messages()[0].header.type, TR_MSG_CLIENT_INFO);
    EXPECT_EQ(names_of_type(TR_MSG_BIND_TIME_RANGE), std::vector<std::string>{"w"});
    EXPECT_EQ(g_trl_top.resend_count, 0u);
    send_window("w", kMorning, kFarEnd);
    EXPECT_EQ(rec_.take(), calls({{"w", TRL_IN_RANGE}}));

    // Unwatching while away drops the binding without a message.
    server_->stop_listening();
    // Listening stopped first, so the library cannot reconnect before the unwatch and send an
    // unbind after all.
    server_->close_connection();
    wait_disconnected();
    EXPECT_EQ(trl_unwatch_time_range("w", Recorder::on_change, &rec_), 0);
    EXPECT_EQ(entry("w"), nullptr);
    // The lost connection had flagged this entry again, so dropping it must also take it out of
    // the resend count.
    EXPECT_EQ(g_trl_top.resend_count, 0u);
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_APPLY_INFO], 0u);
}

TEST_F(WatchConnected, ZoneChangeIsSeenWithinAMinute) {
    send_window("r", mibtime(2024, 5, 6, 12, 30), kFarEnd);  // 12:30 local
    ASSERT_EQ(trl_watch_time_range("r", Recorder::on_change, &rec_), 0);
    pump_for(std::chrono::milliseconds(20));
    // The window opens half an hour later in UTC, so only the limit of one minute on the sleep
    // lets the timer notice the new zone in time.
    EXPECT_EQ(rec_.take(), calls({{"r", TRL_NOT_IN_RANGE}}));
    ::setenv("TZ", "XYZ-1", 1);  // one hour east: 13:00 local
    // A POSIX TZ offset counts westward, so XYZ-1 is one hour ahead of UTC. The wake therefore
    // sees 13:01:30 local time, past the 12:30 start.
    tick(60);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The zone is already back to UTC here; the recorded answer was worked out during the tick.
    EXPECT_EQ(rec_.take(), calls({{"r", TRL_IN_RANGE}}));
}

// A table the application wrote itself may hold a name twice: the watch
// answers from the first slot, as the question does; and for every name of
// a full table, watched at once, the watch answers as the question does.
TEST_F(WatchConnected, AnswersAsTheQuestionForEveryNameOfAFullTable) {
    char name[TRL_NAME_SIZE];
    {
        LibraryLock lock;
        for (int i = 0; i < TRL_TIME_RANGE_MAX; ++i) {
            std::snprintf(name, sizeof name, "range-%d", i);
            // Every third one is outside (its window ended at 11:30).
            ASSERT_EQ(trl_create_time_range(name, &kMorning, i % 3 == 0 ? &kHalfPastEleven : &kFarEnd), TRL_OK);
        }
        // Slot 7 renamed to the name of slot 9: "range-9" is now in slot 7 first.
        std::snprintf(g_time_range[7]->name, TRL_NAME_SIZE, "%s", "range-9");
    }
    static int args[TRL_WATCH_MAX];
    struct Got {
        static void fn(const char *, int answer, void *arg) { *static_cast<int *>(arg) = answer + 10; }
    };
    // Watch i: range-9 (twice in the table), a name in no slot, then names
    // spread over the whole table, the last slot included.
    const auto watched = [](int i) {
        if (i == 0) return std::string("range-9");
        if (i == 1) return std::string("no-such-range");
        return "range-" + std::to_string((i - 2) * (TRL_TIME_RANGE_MAX - 1) / (TRL_WATCH_MAX - 3));
    };
    for (int i = 0; i < TRL_WATCH_MAX; ++i) {
        std::snprintf(name, sizeof name, "%s", watched(i).c_str());
        ASSERT_EQ(trl_watch_time_range(name, Got::fn, &args[i]), 0) << name;
        args[i] = -1;
    }
    pump_for(std::chrono::milliseconds(30));
    int checked = 0;
    for (int i = 0; i < TRL_WATCH_MAX; ++i) {
        std::snprintf(name, sizeof name, "%s", watched(i).c_str());
        time_t now = watch_now();
        EXPECT_EQ(args[i] - 10, trl_is_time_in_time_range(name, &now)) << name;
        ++checked;
    }
    EXPECT_EQ(checked, TRL_WATCH_MAX);
    EXPECT_EQ(args[0] - 10, TRL_IN_RANGE) << "slot 7 (inside) answers for range-9, not slot 9 (outside)";
    EXPECT_EQ(args[1] - 10, TRL_RANGE_ERROR);
}

// After a zone change the next change is worked out again: the wake comes
// at the change's second in the new zone, not up to a minute late.
TEST_F(WatchConnected, ZoneChangeMovesTheNextChangeToItsSecond) {
    send_window("r", mibtime(2024, 5, 6, 13, 30), kFarEnd);  // 13:30 local
    ASSERT_EQ(trl_watch_time_range("r", Recorder::on_change, &rec_), 0);
    pump_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rec_.take(), calls({{"r", TRL_NOT_IN_RANGE}}));  // 12:00:30 UTC
    ::setenv("TZ", "XYZ-1", 1);  // one hour east: 13:30 local is 12:30 UTC
    for (int i = 0; i < 28; ++i) tick(60);  // 12:28:30
    tick(60);                               // 12:29:30
    tick(29);
    EXPECT_TRUE(rec_.take().empty());
    tick(1);  // 12:30:00
    EXPECT_EQ(rec_.take(), calls({{"r", TRL_IN_RANGE}}));
}

TEST_F(WatchConnected, UnwatchFromInsideTheCallbackStopsItAndDropsTheBinding) {
    struct Self {
        int calls = 0;
        static void fn(const char *name, int, void *arg) {
            auto *self = static_cast<Self *>(arg);
            ++self->calls;
            // The unwatch must not wait for the running callback here, as it would do from another
            // thread: the loop would be waiting for itself.
            EXPECT_EQ(trl_unwatch_time_range(name, fn, arg), 0);
            // Asking from inside the callback takes the lock: none is held.
            time_t now = watch_now();
            // The name is used after the unwatch dropped the binding, so its text has to stay
            // valid until the callback returns.
            EXPECT_EQ(trl_is_time_in_time_range(name, &now), TRL_IN_RANGE);
        }
    } self;
    send_window("r", kMorning, kFarEnd);
    ASSERT_EQ(trl_watch_time_range("r", Self::fn, &self), 0);
    pump_for(std::chrono::milliseconds(20));
    EXPECT_EQ(self.calls, 1);
    // Client info, bind and unbind.
    ASSERT_TRUE(wait_messages(3));
    EXPECT_EQ(names_of_type(TR_MSG_UNBIND_TIME_RANGE), std::vector<std::string>{"r"});
    EXPECT_EQ(entry("r"), nullptr);
    // The window now ends at 12:01:00 and the tick passes that moment, so a watch still alive
    // would be called a second time.
    send_window("r", kMorning, kNoon);
    tick(60);
    EXPECT_EQ(self.calls, 1);
}

TEST_F(WatchConnected, WatchFromInsideACallbackGetsItsOwnFirstCall) {
    struct Chain {
        Recorder *rec;
        static void fn(const char *name, int answer, void *arg) {
            auto *self = static_cast<Chain *>(arg);
            Recorder::on_change(name, answer, self->rec);
            if (std::string(name) == "a") {
                // Adds a watch while the library is in the middle of calling back. The name check
                // keeps the callback for "b" from watching "b" again, which would be refused as a
                // duplicate.
                EXPECT_EQ(trl_watch_time_range("b", fn, arg), 0);
            }
        }
    } chain{&rec_};
    ASSERT_EQ(trl_watch_time_range("a", Chain::fn, &chain), 0);
    pump_for(std::chrono::milliseconds(30));
    // One call each: the watch added on the way is neither skipped nor called twice, and "a" is
    // not repeated because of it.
    EXPECT_EQ(rec_.take(), calls({{"a", TRL_RANGE_ERROR}, {"b", TRL_RANGE_ERROR}}));
}

bool bound(const char *name) {
    LibraryLock lock;
    return trl_lookup_apply_info(name, &g_trl_top.apply_list) != nullptr;
}

// True once thread `tid` of this process sleeps in the kernel (state S).
bool thread_sleeps(pid_t tid) {
    const std::string stat = read_file("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S';
}

// The callback holds on until the other thread's unwatch has dropped the
// watch and sleeps (waiting for the callback), or has returned: an unwatch
// that does not wait is caught, one that does is never raced.
TEST_F(WatchConnected, UnwatchFromAnotherThreadWaitsForTheRunningCallback) {
    struct Slow {
        std::atomic<bool> entered{false};
        std::atomic<pid_t> unwatcher{0};
        std::atomic<bool> returned{false};
        std::atomic<bool> finished{false};
        static void fn(const char *, int, void *arg) {
            auto *self = static_cast<Slow *>(arg);
            self->entered = true;
            while (self->unwatcher == 0 || bound("r")) std::this_thread::yield();
            while (!self->returned && !thread_sleeps(self->unwatcher)) std::this_thread::yield();
            self->finished = true;
        }
    } slow;
    ASSERT_EQ(trl_watch_time_range("r", Slow::fn, &slow), 0);
    bool finished_at_return = false;
    std::thread other([&] {
        while (!slow.entered) std::this_thread::yield();
        slow.unwatcher = static_cast<pid_t>(syscall(SYS_gettid));
        EXPECT_EQ(trl_unwatch_time_range("r", Slow::fn, &slow), 0);
        finished_at_return = slow.finished;
        slow.returned = true;
    });
    ASSERT_TRUE(pump_until([&] { return slow.finished.load(); }));
    other.join();
    EXPECT_TRUE(finished_at_return) << "unwatch returned while the callback was still running";
}

TEST_F(WatchConnected, RefusalsChangeNothing) {
    g_trl_top.detail_debug = 1;
    // 32 characters is the longest name accepted; 33 is refused.
    const std::string longest(32, 'n'), too_long(33, 'n');
    ASSERT_EQ(trl_watch_time_range(longest.c_str(), Recorder::on_change, &rec_), 0);
    ASSERT_TRUE(wait_messages(2));  // its bind
    struct Case {
        const char *what;
        const char *name;
        trl_watch_fn fn;
        const char *line;
    } cases[] = {
        {"null name", nullptr, Recorder::on_change, "[TRL]:Invalid watch arg, "},
        {"empty name", "", Recorder::on_change, "[TRL]:Invalid watch arg, "},
        {"33 characters", too_long.c_str(), Recorder::on_change, "[TRL]:Invalid watch arg, "},
        {"no callback", "r", nullptr, "[TRL]:Invalid watch arg, "},
        {"the same watch again", longest.c_str(), Recorder::on_change, "[TRL]:Watch of "},
    };
    // Taken after the bind of the valid watch has arrived, so any later message would come from a
    // refused call.
    const std::size_t sent = server_->message_count();
    for (const Case &c : cases) {
        log_.clear();
        EXPECT_EQ(trl_watch_time_range(c.name, c.fn, &rec_), -1) << c.what;
        EXPECT_EQ(log_.count_prefix(c.line), 1) << c.what;
    }
    log_.clear();
    EXPECT_EQ(trl_unwatch_time_range("never", Recorder::on_change, &rec_), -1);
    EXPECT_EQ(log_.count("[TRL]:Watch of never not found.\n"), 1);
    // A watch is matched by name, callback and argument together; the same name and callback with
    // another argument finds nothing.
    EXPECT_EQ(trl_unwatch_time_range(longest.c_str(), Recorder::on_change, nullptr), -1) << "another arg";
    pump_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rec_.take(), calls({{longest, TRL_RANGE_ERROR}}));
    EXPECT_EQ(server_->message_count(), sent);
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_APPLY_INFO], 1u);
    ASSERT_NE(entry(longest.c_str()), nullptr);
    // The refused duplicate must not have taken a second reference, or one unwatch would no longer
    // drop the binding.
    EXPECT_EQ(entry(longest.c_str())->refcnt, 1);
}

TEST_F(WatchConnected, AtMostTheBoundOfWatchesThenRoomAgain) {
    g_trl_top.detail_debug = 1;
    // The address of each element serves as a distinct argument, which makes watches of the same
    // name and callback different. One more than the limit is needed for the refused attempt.
    static int args[TRL_WATCH_MAX + 1];
    for (int i = 0; i < TRL_WATCH_MAX; ++i) ASSERT_EQ(trl_watch_time_range("r", Recorder::on_change, &args[i]), 0);
    EXPECT_EQ(trl_watch_time_range("r", Recorder::on_change, &args[TRL_WATCH_MAX]), -1);
    EXPECT_EQ(log_.count("[TRL]:Too many watches, 256.\n"), 1);
    EXPECT_EQ(entry("r")->refcnt, TRL_WATCH_MAX) << "every watch holds one binding";
    // Giving up one watch frees one place, which the attempt refused before can then take.
    ASSERT_EQ(trl_unwatch_time_range("r", Recorder::on_change, &args[7]), 0);
    EXPECT_EQ(trl_watch_time_range("r", Recorder::on_change, &args[TRL_WATCH_MAX]), 0);
    // Runs up to and including TRL_WATCH_MAX, because the extra argument now holds a watch, and
    // skips 7, which has none left.
    for (int i = 0; i <= TRL_WATCH_MAX; ++i)
        if (i != 7) {
            ASSERT_EQ(trl_unwatch_time_range("r", Recorder::on_change, &args[i]), 0);
        }
    EXPECT_EQ(entry("r"), nullptr);
    // All these watches share one entry, so besides the client info the server gets a single bind
    // and, after the last unwatch, a single unbind.
    ASSERT_TRUE(wait_messages(3));
    EXPECT_EQ(names_of_type(TR_MSG_BIND_TIME_RANGE), std::vector<std::string>{"r"});
    EXPECT_EQ(names_of_type(TR_MSG_UNBIND_TIME_RANGE), std::vector<std::string>{"r"});
}

// Every allocation of a watch, failed in turn: the watch is refused and
// nothing is left of it; then it succeeds.
TEST_F(WatchConnected, OutOfMemoryRefusesAndLeavesNothing) {
    const std::size_t sent = server_->message_count();
    int refused = 0;
    // Raises the failing allocation by one each round until the watch succeeds. If a watch made
    // three allocations, rounds 1 to 3 would be refused and round 4 would end the loop.
    for (unsigned n = 1;; ++n) {
        // Stops the test if the watch keeps failing for a reason other than the injected one.
        ASSERT_LT(n, 50u);
        trl::detail::alloc_fail_nth(n);
        const int rc = trl_watch_time_range("r", Recorder::on_change, &rec_);
        // Disarmed at once, since a successful watch may leave the failure pending and it would
        // then hit an unrelated allocation.
        trl::detail::alloc_fail_nth(0);
        if (rc == 0) break;
        ++refused;
        EXPECT_EQ(entry("r"), nullptr);
        EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_APPLY_INFO], 0u);
        EXPECT_EQ(g_trl_top.resend_count, 0u);
        pump_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(rec_.take().empty());
        EXPECT_EQ(server_->message_count(), sent);
        EXPECT_EQ(trl_unwatch_time_range("r", Recorder::on_change, &rec_), -1) << "no watch was kept";
    }
    // With no refusal at all, the checks inside the loop would never have run.
    EXPECT_GE(refused, 1);
    pump_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rec_.take(), calls({{"r", TRL_RANGE_ERROR}}));
}

// Uses no fixture, so the library has not been initialised when the two calls are made.
TEST(WatchUninitialised, RefusedBeforeInit) {
    Recorder rec;
    EXPECT_EQ(trl_watch_time_range("r", Recorder::on_change, &rec), -1);
    EXPECT_EQ(trl_unwatch_time_range("r", Recorder::on_change, &rec), -1);
}

}  // namespace
}  // namespace trl::test
