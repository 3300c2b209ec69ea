// Shared set-up of the client tests: a test server in a private directory,
// an event loop on the manual clock that the test thread drives, and a
// capture of every log line and trace point.
#ifndef TRL_TESTS_CLIENT_CLIENT_FIXTURE_H
#define TRL_TESTS_CLIENT_CLIENT_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/trl_lock.h"
#include "support/frame.h"
#include "support/log_capture.h"
#include "support/tr_test_server.h"
#include "trl.h"
#include "zt_log.h"
#include "zt_thread.h"

namespace trl::test {

using trl::detail::LibraryLock;

// The whole content of a file, or "" when it cannot be read.
std::string read_file(const std::string &path);

// The messages of one type, in arrival order.
std::vector<ReceivedMessage> of_type(const std::vector<ReceivedMessage> &all, uint16_t type);

class ClientTest : public ::testing::Test {
protected:
    // `listen` false: the server starts without a listening socket.
    explicit ClientTest(bool listen = true) : listen_(listen) {}

    void SetUp() override;
    void TearDown() override;

    // trl_init (or trl_rtc_init) with the fixture's loop.
    int init(const char *name = "app", bool rtc = false);
    // init, then drive the loop until the server holds the client info, the
    // handler is connected and the resend pass of the connection has run.
    void init_connected(const char *name = "app");

    // Drives the loop until `pred` holds (generous timeout) or for a while.
    bool pump_until(const std::function<bool()> &pred,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
    void pump_for(std::chrono::milliseconds how_long);
    // Moves the manual clock on and lets due timers run.
    void advance(unsigned seconds);

    bool wait_messages(std::size_t n) {
        return pump_until([&] { return server_->message_count() >= n; });
    }
    // Waits for `n` messages on the given connection (1-based).
    bool wait_messages_on(int connection, std::size_t n);
    std::vector<ReceivedMessage> messages_on(int connection) const;

    tr_client *client() const { return g_trl_top.client; }
    tr_client_handler *handler() const { return g_trl_top.client->handler; }
    bool connected() const { return g_trl_top.client != nullptr && handler()->connected != 0; }
    // A failed write marks the handler not connected at once; the loss is
    // handled once the loop has delivered the disconnection (reconnect pending).
    void wait_disconnected() {
        ASSERT_TRUE(pump_until([&] { return !connected() && client()->reconnect_task.scheduled; }));
    }

    // Binds and waits until the server has the bind message.
    void bind_and_wait(const char *name);
    trl_apply_info *entry(const char *name) {
        LibraryLock lock;
        return trl_lookup_apply_info(name, &g_trl_top.apply_list);
    }
    int flagged_entries();
    bool in_table(const char *name) {
        LibraryLock lock;
        return trl_lookup_time_range(name) != nullptr;
    }

    bool listen_;
    LogCapture log_;
    std::unique_ptr<TestServer> server_;
    zt_thread_master *master_ = nullptr;
};

}  // namespace trl::test

#endif  // TRL_TESTS_CLIENT_CLIENT_FIXTURE_H
