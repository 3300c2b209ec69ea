// Creating the client: start-up failures (TMPDIR, memory) with their lines,
// the 87/88-character limit of TMPDIR, the registration table, memory
// accounting, and the faults that go to the debug file.
#include <unistd.h>

#include <cstdlib>

#include "client/client_fixture.h"
#include "client/tr_client_internal.h"
#include "base/trl_alloc.h"

namespace trl::test {
namespace {

class InitTest : public ClientTest {};

// One row of the failure table. The label also becomes the suffix of the generated test name, so
// it must be unique and made of letters, digits or underscores.
struct InitFailure {
    const char *label;
    // Runs in the test body after the fixture is set up and just before init(), so it changes only
    // what start-up itself sees.
    std::function<void()> arrange;
    // The complete log in order: an extra, missing or reordered line fails the case.
    std::vector<std::string> lines;
};

// Names the case in test listings.
void PrintTo(const InitFailure &c, std::ostream *os) { *os << c.label; }

class InitFailureTest : public ClientTest, public ::testing::WithParamInterface<InitFailure> {};

TEST_P(InitFailureTest, LinesAndNoClient) {
    GetParam().arrange();
    EXPECT_EQ(init(), -1);
    // Failures are numbered from 1, so 0 selects no allocation. It comes before the checks so that
    // they do not run with a failure still armed.
    trl::detail::alloc_fail_nth(0);
    EXPECT_EQ(log_.lines(), GetParam().lines);
    EXPECT_EQ(g_trl_top.client, nullptr);
    // When the handler allocation fails, the client is already allocated; a zero count shows that
    // it was given back.
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_OTHER], 0u);
}

// The allocation numbers follow the order of creation, 1 for the client and 2 for its handler, so
// a new counted allocation ahead of either shifts them. The long TMPDIR is 1 + 87 = 88 characters;
// with the 11 of "/tr/.trserv" the path would be 99, one too many.
INSTANTIATE_TEST_SUITE_P(
    Causes, InitFailureTest,
    ::testing::Values(
        InitFailure{"TmpdirUnset",
                    [] { ::unsetenv("TMPDIR"); },
                    {"[TRL]:Failed to get TR_SERV_PATH.\n", "[TRL]:Failed to create client handler.\n",
                     "[TRL]:Failed to create tr client\n"}},
        InitFailure{"TmpdirOf88",
                    [] { ::setenv("TMPDIR", ("/" + std::string(87, 'd')).c_str(), 1); },
                    {"[TRL]:Failed to get TR_SERV_PATH.\n", "[TRL]:Failed to create client handler.\n",
                     "[TRL]:Failed to create tr client\n"}},
        InitFailure{"NoMemoryForClient",
                    [] { trl::detail::alloc_fail_nth(1); },
                    {"[TRL]:Failed to create client.\n", "[TRL]:Failed to create tr client\n"}},
        InitFailure{"NoMemoryForHandler",
                    [] { trl::detail::alloc_fail_nth(2); },
                    {"[TRL]:Failed to create client handler.\n", "[TRL]:Failed to create client handler.\n",
                     "[TRL]:Failed to create tr client\n"}}),
    [](const ::testing::TestParamInfo<InitFailure> &info) { return info.param.label; });

// 87 characters give a path of 98, the longest accepted; the server is not
// there, so the first attempt fails and a retry is pending.
TEST_F(InitTest, TmpdirOf87IsAccepted) {
    // 1 + 86 = 87 characters, and 87 + 11 for "/tr/.trserv" = 98.
    const std::string dir = "/" + std::string(86, 'd');
    ::setenv("TMPDIR", dir.c_str(), 1);
    // An absent server is not a start-up failure: init() still succeeds and leaves the connection
    // to the reconnect task.
    ASSERT_EQ(init(), 0);
    ASSERT_NE(g_trl_top.client, nullptr);
    EXPECT_EQ(std::string(trl::detail::server_path()), dir + "/tr/.trserv");
    EXPECT_EQ(std::string(trl::detail::server_path()).size(), 98u);
    EXPECT_FALSE(connected());
    EXPECT_TRUE(client()->reconnect_task.scheduled);
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(InitTest, CreationFillsTheObjectsAndDeletionCountsThemBack) {
    tr_client *c = tr_client_create(master_, 7);
    ASSERT_NE(c, nullptr);
    // One for the client and one for its handler, the two allocations made to fail in the cases
    // above.
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_OTHER], 2u);
    EXPECT_EQ(c->master, master_);
    // The flag is stored as 0 or 1: the 7 passed in becomes 1, and the 0 passed for the second
    // client below stays 0.
    EXPECT_EQ(c->create_flag, 1);
    EXPECT_EQ(c->reconnect_interval, 1);
    EXPECT_EQ(c->on_disconnect, nullptr);

    // The position is the message type: 3 and 4 share one parser, 5 and 6 another, and 0 to 2 have
    // none. If TR_MSG_TYPE_COUNT grows, the missing tail entries are null, so a newly registered
    // type fails here until it is added to both arrays.
    const tr_msg_parser parsers[TR_MSG_TYPE_COUNT] = {nullptr,          nullptr,           nullptr,
                                                      tr_parse_time_range, tr_parse_time_range, tr_parse_period,
                                                      tr_parse_period,  tr_parse_lib_debug, tr_parse_lib_show};
    const tr_msg_callback callbacks[TR_MSG_TYPE_COUNT] = {
        nullptr,
        nullptr,
        nullptr,
        trl_client_recv_time_range_update,
        trl_client_recv_time_range_del,
        tr_client_recv_period_update,
        tr_client_recv_period_del,
        tr_client_recv_lib_debug,
        tr_client_recv_lib_show};
    for (int t = 0; t < TR_MSG_TYPE_COUNT; ++t) {
        EXPECT_EQ(c->parsers[t], parsers[t]) << t;
        EXPECT_EQ(c->callbacks[t], callbacks[t]) << t;
    }

    tr_client_handler *h = c->handler;
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->client, c);
    EXPECT_EQ(h->kind, 0u);
    EXPECT_EQ(h->connected, 0u);
    EXPECT_EQ(h->send_size, TR_MSG_MAX_LEN);
    EXPECT_EQ(h->recv_size, TR_MSG_MAX_LEN);
    // Both positions start at the head of their buffers, meaning nothing is queued or half read.
    EXPECT_EQ(h->send_pos, h->send_buf);
    EXPECT_EQ(h->recv_pos, h->recv_buf);
    EXPECT_EQ(h->seq, 0u);
    ASSERT_NE(h->mc, nullptr);
    // Functions such as tr_client_disconnect are given only the message client; this pointer leads
    // back to the handler, and h->client from there to the client.
    EXPECT_EQ(h->mc->user_data, h);
    EXPECT_EQ(std::string(trl::detail::server_path()), server_->socket_path());

    // One call releases the handler along with the client, taking the count from 2 to 0.
    EXPECT_EQ(tr_client_delete(c), 0);
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_OTHER], 0u);
    EXPECT_EQ(tr_client_delete(nullptr), 0);

    tr_client *plain = tr_client_create(master_, 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->create_flag, 0);
    tr_client_delete(plain);
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_OTHER], 0u);
}

TEST_F(InitTest, FaultsWithoutAnObjectGoToTheDebugFile) {
    tr_client *c = tr_client_create(master_, 0);
    ASSERT_NE(c, nullptr);
    // A copy to compare with, since a rejected registration must leave the table as it was.
    tr_msg_parser parsers_before[TR_MSG_TYPE_COUNT];
    std::copy(std::begin(c->parsers), std::end(c->parsers), parsers_before);
    // 9 is the first type past the table, whose last index is 8; 4000 is far beyond it.
    tr_client_set_parser(c, 9, tr_parse_lib_show);
    tr_client_set_callback(c, 4000, tr_client_recv_lib_show);
    EXPECT_TRUE(std::equal(std::begin(c->parsers), std::end(c->parsers), parsers_before));

    EXPECT_EQ(tr_client_connect(nullptr, nullptr, -1), -1);
    EXPECT_EQ(tr_client_disconnect(nullptr), -1);
    EXPECT_EQ(tr_client_read_msg(nullptr, nullptr, -1), -1);
    // The file is named after the process id. The whole text is compared, so the five calls above
    // must stay in this order.
    EXPECT_EQ(read_file(server_->dir() + "/tr/debug/" + std::to_string(getpid())),
              "Error message type 9.\n"
              "Error message type 4000.\n"
              "Error, tr_client_connect, MC NULL.\n"
              "Error, tr_client_disconnect, MC NULL.\n"
              "Error, tr_client_read_msg, MC NULL.\n");
    EXPECT_TRUE(log_.lines().empty());
    tr_client_delete(c);
}

TEST_F(InitTest, StartWithoutHandlerFails) {
    // Value initialisation makes the handler null, the state a start must reject with -1 and a
    // single line.
    tr_client bare{};
    EXPECT_EQ(tr_client_start(&bare), -1);
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"[TRL]:No client handler, error.\n"});
}

}  // namespace
}  // namespace trl::test
