// The client against a real server: what goes out on connection and on
// bind and unbind, byte for byte, with its sequence numbers.
#include <unistd.h>

#include <cstring>

#include "client/client_fixture.h"

namespace trl::test {
namespace {

class ConnectionTest : public ClientTest {};

// One start-up variant: which init call to use and the flags value the server must then receive.
struct InitCase {
    bool rtc;
    uint32_t flags;
};

// Names the case in test listings.
void PrintTo(const InitCase &c, std::ostream *os) { *os << (c.rtc ? "rtc" : "plain"); }

class ClientInfoTest : public ClientTest, public ::testing::WithParamInterface<InitCase> {};

// Starts the library through the chosen init call and checks the first message field by field as
// the server decoded it.
TEST_P(ClientInfoTest, FirstMessageIsClientInfoWithNamePidAndFlags) {
    ASSERT_EQ(init("app-one", GetParam().rtc), 0);
    // Checked before the test drives the loop, so both allocations must come from the init call
    // itself, not from connecting.
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_OTHER], 2u);  // client and handler
    ASSERT_TRUE(wait_messages(1));
    ReceivedMessage m = server_->messages().at(0);
    EXPECT_EQ(m.header.type, TR_MSG_CLIENT_INFO);
    EXPECT_EQ(m.header.len, TR_MSG_HEADER_LEN + TR_CLIENT_INFO_LEN);
    // Numbering starts at 1 with the client info, so the first bind of a connection carries 2.
    EXPECT_EQ(m.header.seq, 1u);
    EXPECT_EQ(m.header.word0, 0u);
    EXPECT_EQ(m.header.word1, 0u);
    ASSERT_TRUE(m.decoded);
    EXPECT_STREQ(m.client_info.name, "app-one");
    EXPECT_EQ(m.client_info.pid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(m.client_info.flags, GetParam().flags);
    EXPECT_TRUE(connected());
}

// trl_init must announce flags 0 and trl_rtc_init flags 1.
INSTANTIATE_TEST_SUITE_P(InitVariants, ClientInfoTest,
                         ::testing::Values(InitCase{false, 0u}, InitCase{true, 1u}));

TEST_F(ConnectionTest, BindMessageBytesAndSequenceNumbers) {
    // Returns only once the server holds the client info, which fixes it at index 0 and the two
    // binds at 1 and 2.
    init_connected();
    bind_and_wait("abc");
    bind_and_wait("de");
    std::vector<ReceivedMessage> all = server_->messages();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].header.seq, 1u);
    EXPECT_EQ(all[1].header.seq, 2u);
    EXPECT_EQ(all[2].header.seq, 3u);

    // Multi-byte fields are big-endian: length 65 is sent as 0, 65 and sequence number 2 as 0, 0,
    // 0, 2.
    std::vector<uint8_t> expected = {0, 0, 0, 0, 0, 0, 0, 0,  // word0, word1
                                     0, 0,                    // type 0: bind
                                     0, 65,                   // 16 + 49
                                     0, 0, 0, 2,              // seq
                                     'a', 'b', 'c'};
    // The 19 bytes listed above grow to 65, so the comparison also proves that the 46 bytes after
    // the name are zero.
    expected.resize(16 + 49, 0);  // rest of the name field, start and end all zero
    EXPECT_EQ(all[1].raw, expected);
    EXPECT_STREQ(all[2].time_range.name, "de");
}

// Follows one name through reference counts 1, 2, 1 and 0; only the steps from 0 to 1 and from 1
// to 0 may reach the server.
TEST_F(ConnectionTest, OnlyFirstBindAndLastUnbindGoOut) {
    init_connected();
    // Taken after init, so the later checks measure only what this binding adds and gives back.
    const uint32_t entries_before = g_trl_top.mem_count[TRL_MTYPE_APPLY_INFO];
    bind_and_wait("alpha");
    ASSERT_EQ(trl_bind_time_range("alpha"), 0);
    // Waiting for a message cannot prove that none was sent; running the loop for a while gives an
    // unwanted one time to arrive.
    pump_for(std::chrono::milliseconds(50));
    ASSERT_EQ(server_->message_count(), 2u);  // client info, one bind
    ASSERT_NE(entry("alpha"), nullptr);
    EXPECT_EQ(entry("alpha")->refcnt, 2);
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_APPLY_INFO], entries_before + 1);

    ASSERT_EQ(trl_unbind_time_range("alpha"), 0);
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server_->message_count(), 2u);
    ASSERT_NE(entry("alpha"), nullptr);
    EXPECT_EQ(entry("alpha")->refcnt, 1);

    // Drops the last reference: the unbind goes out and the entry is freed.
    ASSERT_EQ(trl_unbind_time_range("alpha"), 0);
    ASSERT_TRUE(wait_messages(3));
    ReceivedMessage unbind = server_->messages().at(2);
    EXPECT_EQ(unbind.header.type, TR_MSG_UNBIND_TIME_RANGE);
    EXPECT_EQ(unbind.header.len, 65);
    // Client info took 1 and the bind 2; the repeated bind and the first unbind used up no number.
    EXPECT_EQ(unbind.header.seq, 3u);
    EXPECT_STREQ(unbind.time_range.name, "alpha");
    EXPECT_EQ(entry("alpha"), nullptr);
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_APPLY_INFO], entries_before);
    EXPECT_TRUE(server_->bound_names().empty());

    // A name never bound: nothing to do, nothing sent.
    EXPECT_EQ(trl_unbind_time_range("never"), 0);
    // Again leaves time for a stray message before the count is compared.
    pump_for(std::chrono::milliseconds(30));
    EXPECT_EQ(server_->message_count(), 3u);
}

TEST_F(ConnectionTest, NameChecksOfBindAndUnbind) {
    init_connected();
    g_trl_top.detail_debug = 1;
    // 32 characters is the longest name accepted; 33 is refused rather than cut.
    const std::string longest(32, 'n');
    const std::string too_long(33, 'n');
    bind_and_wait(longest.c_str());
    EXPECT_STREQ(server_->messages().back().time_range.name, longest.c_str());

    EXPECT_EQ(trl_bind_time_range(too_long.c_str()), -1);
    EXPECT_EQ(trl_bind_time_range(""), -1);
    EXPECT_EQ(trl_bind_time_range(nullptr), -1);
    EXPECT_EQ(trl_unbind_time_range(too_long.c_str()), -1);
    EXPECT_EQ(trl_unbind_time_range(nullptr), -1);
    // One line for each of the five refused calls; the two with a null name print it as (nil) with
    // empty text.
    EXPECT_EQ(log_.count_prefix("[TRL]:Invalid arg, "), 5);
    EXPECT_EQ(log_.count("[TRL]:Invalid arg, (nil), .\n"), 2);
    pump_for(std::chrono::milliseconds(30));
    // Client info and the 32-character bind only: refused names never reach the server.
    EXPECT_EQ(server_->message_count(), 2u);
    EXPECT_EQ(entry(too_long.c_str()), nullptr);
}

class NoServerTest : public ClientTest {
protected:
    // Passing false starts the server without a listening socket, so connecting fails until the
    // test calls listen().
    NoServerTest() : ClientTest(false) {}
};

// A first bind needs the connection; the application retries until it is up.
TEST_F(NoServerTest, FirstBindFailsUntilConnectedThenSucceeds) {
    // Init succeeds without a server; the client exists and connects later.
    ASSERT_EQ(init(), 0);
    ASSERT_NE(client(), nullptr);
    EXPECT_FALSE(connected());
    g_trl_top.detail_debug = 1;

    const uint32_t entries_before = g_trl_top.mem_count[TRL_MTYPE_APPLY_INFO];
    EXPECT_EQ(trl_bind_time_range("early"), -1);
    EXPECT_EQ(log_.count("[TRL]:Failed to send bind message.\n"), 1);
    // A failed first bind must leave no entry behind, otherwise the retry would count as a second
    // bind and send nothing.
    EXPECT_EQ(entry("early"), nullptr);
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_APPLY_INFO], entries_before);

    ASSERT_TRUE(server_->listen());
    // The loop runs on a manual clock, so the reconnect timer falls due only when the test moves
    // time on.
    advance(1);
    ASSERT_TRUE(pump_until([&] { return connected(); }));
    bind_and_wait("early");
    std::vector<ReceivedMessage> all = server_->messages();
    // Exactly two messages: the failed bind was not kept for later, and the one that arrives comes
    // from the retry.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].header.type, TR_MSG_CLIENT_INFO);
    EXPECT_EQ(all[1].header.type, TR_MSG_BIND_TIME_RANGE);
    EXPECT_STREQ(all[1].time_range.name, "early");
}

TEST_F(ConnectionTest, UnbindOfLastBindingWhileDisconnectedKeepsIt) {
    init_connected();
    bind_and_wait("kept");
    // Listening stops before the connection is closed, so the library cannot get a new connection.
    server_->stop_listening();
    server_->close_connection();
    wait_disconnected();
    // The last unbind has to be sent, so it fails here and the count stays at 1; the caller still
    // holds the binding.
    EXPECT_EQ(trl_unbind_time_range("kept"), -1);
    ASSERT_NE(entry("kept"), nullptr);
    EXPECT_EQ(entry("kept")->refcnt, 1);
}

}  // namespace
}  // namespace trl::test
