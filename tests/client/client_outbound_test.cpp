// The outbound queue against a server that reads only when the test says so:
// a full queue refuses a bind whole and keeps the connection, a slow reader
// gets every message in order once it reads, a server that takes nothing for
// ten seconds (manual clock) loses its connection, and no call waits for it.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/client_fixture.h"
#include "client/tr_client_internal.h"
#include "platform/unix_test_server.h"
#include "zt_message_client.h"

namespace trl::test {
namespace {

class OutboundTest : public ClientTest {
protected:
    OutboundTest() : ClientTest(false) {}

    void SetUp() override {
        ClientTest::SetUp();
        raw_ = std::make_unique<trl::test::UnixTestServer>(server_->socket_path());
        ASSERT_TRUE(raw_->listen_now());
        ASSERT_EQ(init(), 0);
        ASSERT_TRUE(pump_until([&] { return connected(); }));
        ASSERT_TRUE(raw_->accept_peer());
        pump_for(std::chrono::milliseconds(20));  // the connection's resend pass
        // Small buffers on both sides: the queue comes into play after a few
        // messages.
        int small = 4096;
        ASSERT_EQ(::setsockopt(handler()->mc->sock, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        ASSERT_EQ(::setsockopt(raw_->peer(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    }
    void TearDown() override {
        raw_.reset();
        ClientTest::TearDown();
    }

    std::size_t queued() {
        LibraryLock lock;
        return trl::detail::outbound_queued(handler());
    }
    bool stall_timer_pending() {
        LibraryLock lock;
        return trl::detail::side_of(handler())->out.stall_task.scheduled != 0;
    }

    // Binds n0, n1, ... until a bind is refused (or `until` says stop);
    // returns the names bound.
    std::vector<std::string> bind_until(const std::function<bool()> &until) {
        std::vector<std::string> bound;
        for (int i = 0; i < 100000 && !until(); ++i) {
            const std::string name = "n" + std::to_string(i);
            if (trl_bind_time_range(name.c_str()) != 0) break;
            bound.push_back(name);
        }
        return bound;
    }

    // Reads what the peer has now (at most `most` bytes); false at end of stream.
    bool peer_read(std::size_t most = SIZE_MAX) {
        uint8_t buf[4096];
        while (most > 0) {
            const ssize_t n = ::recv(raw_->peer(), buf, std::min(sizeof buf, most), MSG_DONTWAIT);
            if (n == 0) return false;
            if (n < 0) return true;
            in_.insert(in_.end(), buf, buf + n);
            most -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // The whole messages read so far: their types and, for binds, the names.
    struct Seen {
        std::vector<uint16_t> types;
        std::vector<std::string> bound;
        std::size_t rest = 0;  // bytes of a message not yet whole
    };
    Seen seen() const {
        Seen s;
        std::size_t at = 0;
        while (in_.size() - at >= TR_MSG_HEADER_LEN) {
            const std::size_t len = (in_[at + 10] << 8) | in_[at + 11];
            if (len < TR_MSG_HEADER_LEN || in_.size() - at < len) break;
            const uint16_t type = static_cast<uint16_t>((in_[at + 8] << 8) | in_[at + 9]);
            s.types.push_back(type);
            if (type == TR_MSG_BIND_TIME_RANGE)
                s.bound.emplace_back(reinterpret_cast<const char *>(&in_[at + TR_MSG_HEADER_LEN]));
            at += len;
        }
        s.rest = in_.size() - at;
        return s;
    }

    std::unique_ptr<trl::test::UnixTestServer> raw_;
    std::vector<uint8_t> in_;
};

TEST_F(OutboundTest, FullQueueRefusesTheBindWholeAndKeepsTheConnection) {
    g_trl_top.detail_debug = 1;
    const std::vector<std::string> bound = bind_until([] { return false; });
    ASSERT_FALSE(bound.empty());
    ASSERT_LT(bound.size(), 100000u) << "never refused";
    const std::string refused = "n" + std::to_string(bound.size());
    // Refused for want of room in the queue, without waiting for the server.
    EXPECT_EQ(log_.count("[TRL]:Failed to write, -1, " + std::to_string(EAGAIN) + ".\n"), 1);
    EXPECT_EQ(log_.count("[TRL]:Failed to send bind message.\n"), 1);
    EXPECT_EQ(entry(refused.c_str()), nullptr);
    const std::size_t bind_len = TR_MSG_HEADER_LEN + TR_TIME_RANGE_LEN;
    EXPECT_GT(queued() + bind_len, trl::detail::kOutboundQueueBytes);

    // The connection stays: nothing ended it, on either side.
    pump_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(connected());
    EXPECT_FALSE(client()->reconnect_task.scheduled);
    EXPECT_EQ(log_.count("[TRL]:Server disconnected.\n"), 0);
    EXPECT_EQ(flagged_entries(), 0);
    // An unbind is refused the same way and keeps its binding.
    EXPECT_EQ(trl_unbind_time_range(bound.front().c_str()), -1);
    EXPECT_NE(entry(bound.front().c_str()), nullptr);

    // The slow reader gets everything, in order, and nothing of the refused.
    ASSERT_TRUE(pump_until([&] {
        EXPECT_TRUE(peer_read()) << "end of stream";
        return seen().bound.size() == bound.size() && queued() == 0;
    }));
    const Seen s = seen();
    EXPECT_EQ(s.types.front(), TR_MSG_CLIENT_INFO);
    EXPECT_EQ(s.types.size(), bound.size() + 1);
    EXPECT_EQ(s.bound, bound);
    EXPECT_EQ(s.rest, 0u);
    EXPECT_FALSE(log_.count("[TRL]:Server read nothing for 10 seconds.\n"));
    EXPECT_FALSE(stall_timer_pending());

    // Room again: later messages go out after the earlier ones.
    ASSERT_EQ(trl_bind_time_range(refused.c_str()), 0);
    ASSERT_TRUE(pump_until([&] {
        peer_read();
        return seen().bound.size() == bound.size() + 1;
    }));
    EXPECT_EQ(seen().bound.back(), refused);
    EXPECT_TRUE(connected());
    g_trl_top.detail_debug = 0;
}

TEST_F(OutboundTest, ServerThatTakesNothingForTenSecondsLosesTheConnection) {
    g_trl_top.detail_debug = 1;
    // Well into the queue, more than the socket can take in one go.
    const std::vector<std::string> bound = bind_until([&] { return queued() > 32 * 1024; });
    ASSERT_GT(queued(), 32u * 1024);
    const std::size_t before = queued();
    EXPECT_TRUE(stall_timer_pending());

    advance(9);
    EXPECT_TRUE(connected());
    // The server takes a little: the ten seconds start again.
    ASSERT_TRUE(peer_read(2048));
    ASSERT_TRUE(pump_until([&] { return queued() < before; }));
    ASSERT_GT(queued(), 0u);
    advance(9);
    EXPECT_TRUE(connected()) << "ended although the server took something 9 s ago";
    EXPECT_EQ(log_.count("[TRL]:Server read nothing for 10 seconds.\n"), 0);

    advance(1);
    EXPECT_EQ(log_.count("[TRL]:Server read nothing for 10 seconds.\n"), 1);
    EXPECT_FALSE(connected());
    EXPECT_TRUE(client()->reconnect_task.scheduled);
    EXPECT_EQ(queued(), 0u) << "the queue outlived its connection";
    EXPECT_EQ(flagged_entries(), static_cast<int>(bound.size()));
    EXPECT_FALSE(stall_timer_pending());
    // The server reads what reached its socket, then the end of the stream.
    ASSERT_TRUE(pump_until([&] { return !peer_read(); }));
    g_trl_top.detail_debug = 0;
}

// With the platform's write bound at an hour, any call that waited for the
// stopped server would hang this test.
TEST_F(OutboundTest, BindsAndQuestionsNeverWaitForAStoppedServer) {
    const int previous = zt_socket_set_io_bound_ms(INT_MAX);
    std::atomic<bool> stop{false};
    std::atomic<long> asked{0};
    std::thread questions([&] {
        const time_t now = time(nullptr);
        while (!stop.load()) {
            (void)trl_is_time_in_time_range("n1", &now);
            asked.fetch_add(1);
        }
    });
    while (asked.load() == 0) std::this_thread::yield();  // the questions have begun
    long refused = 0;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 3000; ++i) {
            const std::string name = "r" + std::to_string(round) + "-" + std::to_string(i);
            refused += trl_bind_time_range(name.c_str()) != 0;
            refused += trl_unbind_time_range(name.c_str()) != 0;
        }
    }
    stop.store(true);
    questions.join();
    zt_socket_set_io_bound_ms(previous);
    EXPECT_GT(refused, 0) << "the queue never filled";
    EXPECT_GT(asked.load(), 0);
    pump_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(connected());
}

}  // namespace
}  // namespace trl::test
