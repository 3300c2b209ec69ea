// The library talks only to a server of its own user or of root: a socket
// at the server's path that another user listens on is refused before
// anything is sent, and the connection ends as a lost one (reconnect in one
// second, bindings flagged).
#include <unistd.h>

#include "client/client_fixture.h"
#include "client/foreign_server.h"

namespace trl::test {
namespace {

class PeerTest : public ClientTest {
protected:
    PeerTest() : ClientTest(false) {}
};

TEST_F(PeerTest, ServerOfAnotherUserIsRefusedAndOwnServerIsAccepted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
    ForeignServer foreign;
    ASSERT_TRUE(foreign.start(server_->socket_path(), kOtherUid));

    ASSERT_EQ(init(), 0);
    {
        // A binding made before the connection comes up is flagged when it fails.
        LibraryLock lock;
        ASSERT_NE(trl_add_apply_info("kept", &g_trl_top.apply_list), nullptr);
    }
    const std::string refused = "[TRL]:Refused server, uid " + std::to_string(kOtherUid) + ".\n";
    ASSERT_TRUE(pump_until([&] { return log_.count(refused) == 1; }));
    EXPECT_FALSE(connected());
    EXPECT_EQ(foreign.received(), 0) << "the client info went to the refused server";
    EXPECT_TRUE(client()->reconnect_task.scheduled);
    EXPECT_EQ(flagged_entries(), 1);
    EXPECT_EQ(g_trl_top.resend_count, 1u);
    pump_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(connected());
    EXPECT_EQ(log_.count(refused), 1);

    // The server of our own user, one second later: accepted, told who we
    // are, and given the flagged binding.
    foreign.stop();
    ASSERT_TRUE(server_->listen());
    advance(1);
    ASSERT_TRUE(wait_messages(2));
    EXPECT_TRUE(connected());
    std::vector<ReceivedMessage> got = server_->messages();
    EXPECT_EQ(got[0].header.type, TR_MSG_CLIENT_INFO);
    EXPECT_EQ(got[1].header.type, TR_MSG_BIND_TIME_RANGE);
    EXPECT_STREQ(got[1].time_range.name, "kept");
    EXPECT_EQ(g_trl_top.resend_count, 0u);
    EXPECT_EQ(log_.count_prefix("[TRL]:Refused server"), 1);
}

}  // namespace
}  // namespace trl::test
