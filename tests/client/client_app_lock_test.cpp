// The exported walk steps of binding, called by an application that holds
// the library lock itself through pthread_mutex_lock, as the lock is meant
// to be used: they work (and debug builds do not abort on their lock checks).
#include "client/client_fixture.h"

namespace trl::test {
namespace {

class AppLock : public ClientTest {};

TEST_F(AppLock, WalkStepsUnderTheApplicationsOwnHoldOfTheLock) {
    init_connected();
    bind_and_wait("a");
    ASSERT_EQ(pthread_mutex_lock(&g_trl_top.lock), 0);
    trl_apply_info *e = trl_lookup_apply_info("a", &g_trl_top.apply_list);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(tr_client_disconnect_deal_resend(e, nullptr), 0);
    EXPECT_EQ(e->need_resend, 1);
    EXPECT_EQ(g_trl_top.resend_count, 1u);
    EXPECT_EQ(tr_client_re_send(e, nullptr), 0);
    EXPECT_EQ(e->need_resend, 0);
    EXPECT_EQ(g_trl_top.resend_count, 0u);
    // The whole walk too, as the application would run it.
    trl_apply_info_walk_through(&g_trl_top.apply_list, tr_client_disconnect_deal_resend, nullptr);
    trl_apply_info_walk_through(&g_trl_top.apply_list, tr_client_re_send, nullptr);
    EXPECT_EQ(g_trl_top.resend_count, 0u);
    ASSERT_EQ(pthread_mutex_unlock(&g_trl_top.lock), 0);

    ASSERT_TRUE(wait_messages(4));
    std::vector<std::string> binds;
    for (const auto &m : of_type(server_->messages(), TR_MSG_BIND_TIME_RANGE)) binds.push_back(m.time_range.name);
    EXPECT_EQ(binds, (std::vector<std::string>{"a", "a", "a"})) << "each resend sent the bind again";
}

}  // namespace
}  // namespace trl::test
