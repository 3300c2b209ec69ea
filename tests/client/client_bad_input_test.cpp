// Bad input from the server: lengths out of bounds, a cut payload, unknown
// types, a bare header and garbage. Nothing crashes, the table keeps what it
// held, and where the stream can no longer be followed the connection is
// reset and the bindings come back on the next one.
#include <random>

#include "client/client_fixture.h"

namespace trl::test {
namespace {

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct BadInput {
    const char *label;
    std::function<std::vector<uint8_t>()> bytes;
    bool close_after;  // the server hangs up right after sending
    bool resets;       // the library loses this connection and reconnects
    int trace;         // expected trace line, 0 for none
    const char *line;  // an expected detail line, or nullptr
};

// Names the case in test listings.
void PrintTo(const BadInput &c, std::ostream *os) { *os << c.label; }

const trl_mibtime kStart = mibtime(2024, 1, 1);
const trl_mibtime kEnd = mibtime(2024, 12, 31, 23, 59);

std::vector<BadInput> bad_inputs() {
    return {
        {"LengthAbove4096",
         [] { return concat(frame_header(TR_MSG_TIME_RANGE_UPDATE, 4097), TestServer::encode_time_range("bad", kStart, kEnd)); },
         false, true, 528, nullptr},
        {"LengthBelow16",
         [] { return concat(frame_header(TR_MSG_TIME_RANGE_UPDATE, 10), TestServer::encode_time_range("bad", kStart, kEnd)); },
         false, true, 0, nullptr},
        {"TruncatedPayload",
         [] {
             std::vector<uint8_t> payload = TestServer::encode_time_range("bad", kStart, kEnd);
             payload.resize(20);
             return concat(frame_header(TR_MSG_TIME_RANGE_UPDATE, 16 + 49), payload);
         },
         true, true, 0, nullptr},
        {"UnknownType",
         [] { return concat(frame_header(12, 16 + 49), TestServer::encode_time_range("bad", kStart, kEnd)); }, false,
         false, 0, nullptr},
        {"ClientInfoFromServer",
         [] { return concat(frame_header(TR_MSG_CLIENT_INFO, 16 + 40), std::vector<uint8_t>(40, 'x')); }, false, false,
         0, nullptr},
        {"HeaderOnlyShow", [] { return frame_header(TR_MSG_LIB_SHOW, 16); }, false, false, 0, "[TRL]:Only head, 16.\n"},
        {"ShortPeriodPayload",
         [] { return concat(frame_header(TR_MSG_PERIOD_UPDATE, 16 + 30), std::vector<uint8_t>(30, 'p')); }, false,
         false, 0, nullptr},
        {"Garbage",
         [] {
             std::mt19937 gen(12345);
             std::vector<uint8_t> out(300);
             for (auto &b : out) b = static_cast<uint8_t>(gen());
             return out;
         },
         true, true, 0, nullptr},
    };
}

class BadInputTest : public ClientTest, public ::testing::WithParamInterface<BadInput> {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        init_connected();
        bind_and_wait("watched");
        ASSERT_TRUE(server_->send_time_range_update("kept", kStart, kEnd));
        ASSERT_TRUE(pump_until([&] { return in_table("kept"); }));
    }

    void expect_table_intact() {
        const time_t inside = utc(2024, 6, 1, 12, 0);
        EXPECT_EQ(trl_is_time_in_time_range("kept", &inside), TRL_IN_RANGE);
        EXPECT_FALSE(in_table("bad"));
        EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_TIME_RANGE], 1u);
    }
};

TEST_P(BadInputTest, NoCrashTableIntactLibraryRecovers) {
    const BadInput &c = GetParam();
    g_trl_top.detail_debug = 1;
    g_trl_top.msg_debug = 1;
    ASSERT_TRUE(server_->send_raw(c.bytes()));
    if (c.close_after) server_->close_connection();

    if (c.resets) {
        ASSERT_TRUE(pump_until([&] { return !connected(); }));
        expect_table_intact();
        if (!c.close_after) {
            // The library hung up: the server sees the end of its stream.
            ASSERT_TRUE(server_->wait_for([&] { return !server_->connected(); }, std::chrono::seconds(10)));
        }
        advance(1);
        ASSERT_TRUE(wait_messages_on(2, 2));
        std::vector<ReceivedMessage> second = messages_on(2);
        EXPECT_EQ(second[0].header.type, TR_MSG_CLIENT_INFO);
        EXPECT_EQ(second[1].header.type, TR_MSG_BIND_TIME_RANGE);
        EXPECT_STREQ(second[1].time_range.name, "watched");
    } else {
        // The stream is still in step: the next message is applied.
        ASSERT_TRUE(server_->send_time_range_update("after", kStart, kEnd));
        ASSERT_TRUE(pump_until([&] { return in_table("after"); }));
        EXPECT_EQ(server_->connections(), 1);
        EXPECT_TRUE(connected());
        EXPECT_FALSE(in_table("bad"));
        EXPECT_EQ(log_.count("Client app:\n"), 0);  // nothing shown
    }
    std::vector<int> traces = log_.traces();
    if (c.trace != 0) {
        EXPECT_EQ(traces, std::vector<int>{c.trace});
    } else if (!c.close_after) {
        EXPECT_TRUE(traces.empty());
    }
    if (c.line != nullptr) {
        EXPECT_EQ(log_.count(c.line), 1);
    }
    const time_t inside = utc(2024, 6, 1, 12, 0);
    EXPECT_EQ(trl_is_time_in_time_range("kept", &inside), TRL_IN_RANGE);
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadInputTest, ::testing::ValuesIn(bad_inputs()),
                         [](const ::testing::TestParamInfo<BadInput> &info) { return info.param.label; });

}  // namespace
}  // namespace trl::test
