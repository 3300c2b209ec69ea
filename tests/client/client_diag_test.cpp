// The server's lib-debug and lib-show requests: the switches take the low
// byte of the operation, an unknown debug type goes to the debug file, and
// the table and the statistics are printed line for line.
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "client/client_fixture.h"

namespace trl::test {
namespace {

struct DebugCase {
    const char *label;
    uint32_t debug_type;
    uint32_t op;
    uint8_t msg_after;
    uint8_t detail_after;
};

// Names the case in test listings.
void PrintTo(const DebugCase &c, std::ostream *os) { *os << c.label; }

// Both switches start at 5 so that an unchanged one shows.
const DebugCase kDebugCases[] = {
    {"MsgFromLowByte", 0, 257, 1, 5},
    {"DetailFromLowByte", 1, 0x1ff, 5, 0xff},
    {"DetailOff", 1, 0x100, 5, 0},
    {"BothSameValue", 2, 257, 1, 1},
    {"UnknownTypeChangesNothing", 3, 1, 5, 5},
    {"LargeTypeChangesNothing", 0x80000000u, 1, 5, 5},
};

class LibDebugTest : public ClientTest, public ::testing::WithParamInterface<DebugCase> {};

TEST_P(LibDebugTest, SwitchesFollowTheRequest) {
    const DebugCase &c = GetParam();
    init_connected();
    g_trl_top.msg_debug = 5;
    g_trl_top.detail_debug = 5;
    ASSERT_TRUE(server_->send_lib_debug(c.debug_type, c.op));
    char line[96];
    std::snprintf(line, sizeof line, "[TRL]:Recv lib debug message, debug type :%d, op: %d.\n",
                  static_cast<int>(c.debug_type), static_cast<int>(c.op));
    ASSERT_TRUE(pump_until([&] { return log_.count(line) == 1; }));
    EXPECT_EQ(g_trl_top.msg_debug, c.msg_after);
    EXPECT_EQ(g_trl_top.detail_debug, c.detail_after);

    const std::string debug_file = server_->dir() + "/tr/debug/" + std::to_string(getpid());
    if (c.debug_type >= 3) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "Invalid debug type %d.\n", static_cast<int>(c.debug_type));
        EXPECT_EQ(read_file(debug_file), expected);
    } else {
        EXPECT_EQ(read_file(debug_file), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, LibDebugTest, ::testing::ValuesIn(kDebugCases),
                         [](const ::testing::TestParamInfo<DebugCase> &info) { return info.param.label; });

class LibShowTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        init_connected("show-app");
    }
    // Sends a show request and returns the lines it printed; the request is
    // followed by a second, unknown show type whose trace line marks the end.
    std::vector<std::string> show(uint32_t type) {
        g_trl_top.msg_debug = 1;
        log_.clear();
        EXPECT_TRUE(server_->send_lib_show(type));
        EXPECT_TRUE(server_->send_lib_show(99));
        EXPECT_TRUE(pump_until([&] { return log_.count("[TRL]:Unknown type, 99.\n") == 1; }));
        g_trl_top.msg_debug = 0;
        std::vector<std::string> out;
        for (const auto &l : log_.lines()) {
            if (l == "[TRL]:Recv message.\n") continue;
            static const std::string kRecvShow = "[TRL]:Recv lib show message, ";
            if (l.compare(0, kRecvShow.size(), kRecvShow) == 0) continue;
            if (l == "[TRL]:Unknown type, 99.\n") break;
            out.push_back(l);
        }
        return out;
    }
};

TEST_F(LibShowTest, TablePrintsEveryRangeWithWindowAndPeriods) {
    ASSERT_TRUE(server_->send_time_range_update("always", mibtime(2000, 1, 1), mibtime(2999, 12, 31, 23, 59)));
    ASSERT_TRUE(server_->send_period_update(
        "always", {period(TRL_PERIOD_SPAN, 1u << 4, 1, mibtime(0, 0, 0, 18, 0), mibtime(0, 0, 0, 6, 0)),
                   period(TRL_PERIOD_DAYS, 31, 0, mibtime(0, 0, 0, 8, 0), mibtime(0, 0, 0, 17, 30))}));
    ASSERT_TRUE(server_->send_time_range_update("past", mibtime(1999, 3, 4, 5, 6), mibtime(1999, 12, 31, 23, 59)));
    ASSERT_TRUE(server_->send_time_range_update("open", mibtime(2000, 1, 1), mibtime(2999, 12, 31, 23, 59)));
    ASSERT_TRUE(pump_until([&] { return in_table("open"); }));

    std::vector<std::string> lines = show(1);
    // Slot order; the store keeps periods newest first, and both were sent
    // in one message, span first, so the days period is the newer.
    const std::vector<std::string> expected = {
        "Client show-app:\n",
        "\rtime-range entry: always (inactive)\r\n",
        "  absolute start 00:00 01 January 2000 end 23:59 31 December 2999 \r\n",
        "  periodic Weekdays 8:00 to 17:30 \r\n",
        "  periodic Friday 18:00 to Monday 6:00 \r\n",
        "\rtime-range entry: past (inactive)\r\n",
        "  absolute start 05:06 04 March 1999 end 23:59 31 December 1999 \r\n",
        "\rtime-range entry: open (active)\r\n",
        "  absolute start 00:00 01 January 2000 end 23:59 31 December 2999 \r\n",
    };
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i == 1) continue;  // active or not depends on the present moment
        EXPECT_EQ(lines[i], expected[i]) << i;
    }
    EXPECT_TRUE(lines[1] == "\rtime-range entry: always (active)\r\n" ||
                lines[1] == "\rtime-range entry: always (inactive)\r\n")
        << lines[1];
}

TEST_F(LibShowTest, StatisticsPrintTheSixCounters) {
    bind_and_wait("one");
    ASSERT_TRUE(server_->send_time_range_update("r", mibtime(2000, 1, 1), mibtime(2001, 1, 1)));
    ASSERT_TRUE(pump_until([&] { return in_table("r"); }));
    const std::vector<std::string> expected = {
        "show-app memory statistics:\n", "TRL_MTYPE_FIRST      : 0\n", "TRL_MTYPE_TIME_RANGE : 1\n",
        "TRL_MTYPE_PERIOD     : 0\n",   "TRL_MTYPE_APPLY_INFO : 1\n", "TRL_MTYPE_OTHER      : 2\n",
        "TRL_MTYPE_LAST       : 0\n",
    };
    EXPECT_EQ(show(2), expected);
}

TEST_F(LibShowTest, UnknownShowTypePrintsNothing) {
    EXPECT_TRUE(show(3) == std::vector<std::string>{"[TRL]:Unknown type, 3.\n"});
    // Without msg_debug not even that line.
    log_.clear();
    ASSERT_TRUE(server_->send_lib_show(3));
    ASSERT_TRUE(server_->send_time_range_update("marker", mibtime(2000, 1, 1), mibtime(2001, 1, 1)));
    ASSERT_TRUE(pump_until([&] { return in_table("marker"); }));
    EXPECT_TRUE(log_.lines().empty());
}

// Neither request touches the table: while an application thread holds the
// library lock, both are served and the loop goes on. The holder lets go
// after a few seconds at the latest, so that a loop that does wait is seen
// as a failure rather than a hang.
TEST_F(LibShowTest, RequestsAreServedWhileAnApplicationHoldsTheLock) {
    std::mutex mu;
    std::condition_variable cv;
    bool held = false;
    bool done = false;
    bool gave_up = false;
    std::thread holder([&] {
        LibraryLock lock;
        std::unique_lock<std::mutex> lk(mu);
        held = true;
        cv.notify_all();
        gave_up = !cv.wait_for(lk, std::chrono::seconds(5), [&] { return done; });
    });
    {
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [&] { return held; });
    }
    ASSERT_TRUE(server_->send_lib_debug(TR_DEBUG_MSG, TR_DEBUG_ON));
    ASSERT_TRUE(server_->send_lib_show(TR_SHOW_STAT));
    const bool served = pump_until([&] { return log_.count("show-app memory statistics:\n") == 1; });
    {
        std::lock_guard<std::mutex> lk(mu);
        done = true;
    }
    cv.notify_all();
    holder.join();
    EXPECT_TRUE(served);
    EXPECT_FALSE(gave_up) << "the loop waited for the application's lock";
    EXPECT_EQ(g_trl_top.msg_debug, 1);
    g_trl_top.msg_debug = 0;
}

}  // namespace
}  // namespace trl::test
