// Loss of the server: every binding is flagged, the library reconnects one
// second later and sends the client info and then the flagged binds in
// binding order; resend_count always equals the number of flagged entries.
#include "client/client_fixture.h"

namespace trl::test {
namespace {

class ReconnectTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        init_connected();
        for (const char *name : {"first", "second", "third"}) bind_and_wait(name);
    }

    // The names of the bind messages of one connection, in order.
    std::vector<std::string> binds_on(int connection) {
        std::vector<std::string> out;
        for (const auto &m : of_type(messages_on(connection), TR_MSG_BIND_TIME_RANGE)) out.push_back(m.time_range.name);
        return out;
    }

    // Makes the store refuse an update of each name (a period for a range it
    // does not hold), which flags the bound ones and arms the 10 s resend.
    void fail_updates(std::initializer_list<const char *> names) {
        g_trl_top.detail_debug = 1;  // the failure line tells that it was handled
        int before = log_.count("[TRL]:Failed to create period, 4.\n");
        int n = 0;
        for (const char *name : names) {
            ASSERT_TRUE(server_->send_period_update(
                name, {period(TRL_PERIOD_DAYS, 1, 0, mibtime(0, 0, 0, 1, 0), mibtime(0, 0, 0, 2, 0))}));
            ++n;
        }
        ASSERT_TRUE(pump_until([&] { return log_.count("[TRL]:Failed to create period, 4.\n") == before + n; }));
    }

    const std::vector<std::string> all_three_{"first", "second", "third"};
};

TEST_F(ReconnectTest, ServerCloseFlagsEveryBindingAndReconnectResendsInOrder) {
    g_trl_top.detail_debug = 1;
    server_->close_connection();
    wait_disconnected();
    EXPECT_EQ(log_.count("[TRL]:Server disconnected.\n"), 1);
    EXPECT_EQ(log_.count("[TRL]:Set all binding info as need resend.\n"), 1);
    EXPECT_EQ(flagged_entries(), 3);
    EXPECT_EQ(g_trl_top.resend_count, 3u);
    EXPECT_TRUE(client()->reconnect_task.scheduled);

    // No reconnection before the second has passed.
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server_->connections(), 1);

    advance(1);
    ASSERT_TRUE(wait_messages_on(2, 4));
    std::vector<ReceivedMessage> second = messages_on(2);
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(second[0].header.type, TR_MSG_CLIENT_INFO);
    EXPECT_EQ(binds_on(2), all_three_);
    // Numbering goes on across connections: 1 client info, 2-4 binds, 5 client info.
    EXPECT_EQ(second[0].header.seq, 5u);
    EXPECT_EQ(second[3].header.seq, 8u);
    EXPECT_EQ(flagged_entries(), 0);
    EXPECT_EQ(g_trl_top.resend_count, 0u);
    EXPECT_FALSE(client()->resend_task.scheduled);
    EXPECT_EQ(server_->bound_names(), std::set<std::string>(all_three_.begin(), all_three_.end()));
}

TEST_F(ReconnectTest, ServerAbsentForAWhileThenBack) {
    g_trl_top.detail_debug = 1;
    server_->stop_listening();
    server_->close_connection();
    wait_disconnected();

    // One attempt per second while the server is away, never two pending.
    for (int second = 1; second <= 5; ++second) {
        advance(1);
        EXPECT_EQ(log_.count_prefix("[TRL]:Failed to start message client, "), second);
        EXPECT_TRUE(client()->reconnect_task.scheduled);
    }
    tr_client_reconnect_start(client());  // already pending: no second timer
    advance(1);
    EXPECT_EQ(log_.count_prefix("[TRL]:Failed to start message client, "), 6);
    EXPECT_EQ(server_->connections(), 1);
    EXPECT_EQ(g_trl_top.resend_count, 3u);

    ASSERT_TRUE(server_->listen());
    advance(1);
    ASSERT_TRUE(wait_messages_on(2, 4));
    EXPECT_EQ(messages_on(2)[0].header.type, TR_MSG_CLIENT_INFO);
    EXPECT_EQ(binds_on(2), all_three_);
    EXPECT_EQ(g_trl_top.resend_count, 0u);
}

// The pass stops at the first bind that cannot be written; the rest wait for
// the next pass, 10 seconds later or at the next connection.
TEST_F(ReconnectTest, FailedResendStopsThePassAndRetries) {
    fail_updates({"first", "second", "third"});
    EXPECT_EQ(g_trl_top.resend_count, 3u);
    EXPECT_TRUE(client()->resend_task.scheduled);

    // The peer is gone but the loop has not noticed yet: writes fail.
    server_->close_connection();
    g_trl_top.msg_debug = 1;
    g_trl_top.detail_debug = 1;
    ASSERT_TRUE(connected());
    tr_client_re_send_timer(&client()->resend_task);
    EXPECT_EQ(log_.count("[TRL]:Send bind time range message first.\n"), 1);
    EXPECT_EQ(log_.count("[TRL]:Send bind time range message second.\n"), 0);
    EXPECT_EQ(log_.count("[TRL]:Send bind time range message third.\n"), 0);
    EXPECT_EQ(log_.count("[TRL]:operation returned -1.\n"), 1);
    EXPECT_EQ(flagged_entries(), 3);
    EXPECT_EQ(g_trl_top.resend_count, 3u);
    EXPECT_TRUE(client()->resend_task.scheduled);  // again in 10 seconds

    wait_disconnected();
    EXPECT_EQ(g_trl_top.resend_count, 3u);  // flagged already: no double count
    advance(1);
    ASSERT_TRUE(wait_messages_on(2, 4));
    EXPECT_EQ(binds_on(2), all_three_);
    EXPECT_EQ(g_trl_top.resend_count, 0u);
    EXPECT_FALSE(client()->resend_task.scheduled);
}

// While the server stays away, the 10-second pass keeps failing and
// re-arming; nothing is lost.
TEST_F(ReconnectTest, ResendTimerRearmsWhileDisconnected) {
    fail_updates({"second"});
    server_->stop_listening();
    server_->close_connection();
    wait_disconnected();
    EXPECT_EQ(g_trl_top.resend_count, 3u);
    // One failed pass every 10 seconds, each re-arming the timer.
    for (int pass = 1; pass <= 3; ++pass) {
        advance(9);
        EXPECT_EQ(log_.count("[TRL]:operation returned -1.\n"), pass - 1);
        advance(1);
        EXPECT_EQ(log_.count("[TRL]:operation returned -1.\n"), pass);
        EXPECT_TRUE(client()->resend_task.scheduled);
        EXPECT_EQ(g_trl_top.resend_count, 3u);
    }
    ASSERT_TRUE(server_->listen());
    advance(1);
    ASSERT_TRUE(wait_messages_on(2, 4));
    EXPECT_EQ(binds_on(2), all_three_);
    EXPECT_EQ(g_trl_top.resend_count, 0u);
    EXPECT_FALSE(client()->resend_task.scheduled);
}

// A binding flagged twice before its resend counts once: after the resend
// nothing is pending and the timer stops.
TEST_F(ReconnectTest, TwoDisconnectionsBeforeAResendCountOnce) {
    server_->stop_listening();
    server_->close_connection();
    wait_disconnected();
    EXPECT_EQ(g_trl_top.resend_count, 3u);
    // A second loss reported before any resend could run.
    ASSERT_EQ(tr_client_disconnect(handler()->mc), 0);
    EXPECT_EQ(flagged_entries(), 3);
    EXPECT_EQ(g_trl_top.resend_count, 3u);

    ASSERT_TRUE(server_->listen());
    advance(1);
    ASSERT_TRUE(wait_messages_on(2, 4));
    EXPECT_EQ(binds_on(2), all_three_);
    EXPECT_EQ(g_trl_top.resend_count, 0u);
    EXPECT_FALSE(client()->resend_task.scheduled);
    const std::size_t total = server_->message_count();
    advance(10);
    EXPECT_EQ(server_->message_count(), total);
}

TEST_F(ReconnectTest, UpdateFailureThenDisconnectionCountsOnce) {
    fail_updates({"second"});
    EXPECT_EQ(g_trl_top.resend_count, 1u);
    server_->close_connection();
    wait_disconnected();
    EXPECT_EQ(flagged_entries(), 3);
    EXPECT_EQ(g_trl_top.resend_count, 3u);
    advance(1);
    ASSERT_TRUE(wait_messages_on(2, 4));
    EXPECT_EQ(binds_on(2), all_three_);
    EXPECT_EQ(g_trl_top.resend_count, 0u);
    EXPECT_FALSE(client()->resend_task.scheduled);
}

// Unbinding a flagged name frees its entry and its pending resend with it.
TEST_F(ReconnectTest, UnbindingAFlaggedNameDropsItsResend) {
    fail_updates({"first", "third"});
    EXPECT_EQ(g_trl_top.resend_count, 2u);
    const std::size_t before_unbind = server_->message_count();
    ASSERT_EQ(trl_unbind_time_range("first"), 0);
    ASSERT_TRUE(wait_messages(before_unbind + 1));
    EXPECT_EQ(server_->messages().back().header.type, TR_MSG_UNBIND_TIME_RANGE);
    EXPECT_EQ(g_trl_top.resend_count, 1u);
    EXPECT_EQ(flagged_entries(), 1);

    // Clearing drops one binding of each: "third" is freed with its flag.
    {
        LibraryLock lock;
        trl_clear_apply_info(&g_trl_top.apply_list);
    }
    EXPECT_EQ(g_trl_top.resend_count, 0u);
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_APPLY_INFO], 0u);

    const std::size_t total = server_->message_count();
    advance(10);  // the pass finds nothing and does not re-arm
    EXPECT_FALSE(client()->resend_task.scheduled);
    advance(10);
    EXPECT_EQ(server_->message_count(), total);
}

}  // namespace
}  // namespace trl::test
