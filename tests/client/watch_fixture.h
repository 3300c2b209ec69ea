// Watch tests: the client fixture with the watches' clock tied to the loop's
// manual clock, and a recorder of every callback.
#ifndef TRL_TESTS_CLIENT_WATCH_FIXTURE_H
#define TRL_TESTS_CLIENT_WATCH_FIXTURE_H

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "client/client_fixture.h"
#include "client/trl_watch_internal.h"

namespace trl::test {

// The watches' "now": moved only by WatchTest::tick.
inline std::atomic<time_t> g_watch_now{0};
inline time_t watch_now() { return g_watch_now.load(); }

using Call = std::pair<std::string, int>;

// Every callback it receives, in order.
struct Recorder {
    std::mutex mu;
    std::vector<Call> calls;

    static void on_change(const char *name, int answer, void *arg) {
        auto *self = static_cast<Recorder *>(arg);
        std::lock_guard<std::mutex> lk(self->mu);
        self->calls.emplace_back(name, answer);
    }
    std::vector<Call> take() {
        std::lock_guard<std::mutex> lk(mu);
        std::vector<Call> out;
        out.swap(calls);
        return out;
    }
};

class WatchTest : public ClientTest {
protected:
    explicit WatchTest(bool listen = true) : ClientTest(listen) {}

    void SetUp() override {
        ClientTest::SetUp();
        // Monday 2024-05-06 12:00:30 UTC.
        g_watch_now = utc(2024, 5, 6, 12, 0, 30);
        trl::detail::watch_clock_for_test(watch_now);
        g_trl_top.msg_debug = 1;
    }
    void TearDown() override {
        trl::detail::watch_clock_for_test(nullptr);
        ClientTest::TearDown();
    }

    // Moves both clocks on and lets due timers run.
    void tick(unsigned seconds) {
        g_watch_now += static_cast<time_t>(seconds);
        advance(seconds);
    }
    // Runs `send` (messages from the server) and waits until the library
    // has read and applied `count` of them, then runs the next turn of the
    // loop, where the watches look at what the updates touched.
    template <class Send>
    void applied(Send &&send, int count = 1) {
        const int before = received();
        ASSERT_TRUE(send());
        ASSERT_TRUE(pump_until([&] { return received() >= before + count; }));
        zt_thread_master_run_once(master_, 0);
    }
    void send_window(const char *name, trl_mibtime start, trl_mibtime end) {
        applied([&] { return server_->send_time_range_update(name, start, end); });
    }
    // Messages read from the server so far (msg_debug traces each).
    int received() { return log_.count("[TRL]:Recv message.\n"); }
    std::vector<std::string> names_of_type(uint16_t type, int connection = 0) {
        std::vector<std::string> out;
        for (const auto &m : of_type(connection ? messages_on(connection) : server_->messages(), type))
            out.push_back(m.time_range.name);
        return out;
    }

    Recorder rec_;
};

}  // namespace trl::test

#endif  // TRL_TESTS_CLIENT_WATCH_FIXTURE_H
