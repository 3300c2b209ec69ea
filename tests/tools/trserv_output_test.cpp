// A client's output queue: units reported written only once their last byte
// is in the socket, in order, whatever the socket takes at a time; the idle
// clock and the stall bound at their edges; and the flow marks for each
// hard limit.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "trserv_output.h"
#include "trserv_wire.h"

namespace {

using trl::tools::FlowLimits;
using trl::tools::MessagePlan;
using trl::tools::OutputQueue;

// `n` deletes of `name`.
MessagePlan deletes(const std::string &name, int n) {
    MessagePlan plan;
    for (int i = 0; i < n; ++i) EXPECT_TRUE(trl::tools::plan_time_range_del(plan, name));
    return plan;
}

class OutputQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        int small = 4096;   // the kernel makes it somewhat larger
        setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    void TearDown() override {
        close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
    }
    std::size_t drain() {
        char buf[65536];
        std::size_t total = 0;
        ssize_t n;
        while ((n = recv(fds[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) total += static_cast<std::size_t>(n);
        return total;
    }
    int fds[2] = {-1, -1};
};

TEST_F(OutputQueueTest, AUnitIsDoneOnlyWhenItsLastByteIsWrittenAndInOrder) {
    OutputQueue q;
    uint32_t seq = 0;
    const std::vector<std::pair<std::string, int>> units = {{"a", 1}, {"b", 3000}, {"", 2}, {"c", 1}, {"b", 5}};
    std::vector<std::size_t> ends;   // stream position past each unit
    std::size_t total = 0;
    for (const auto &[name, n] : units) {
        const MessagePlan plan = deletes(name.empty() ? "x" : name, n);
        q.push(plan, seq, name, 0);
        total += plan.size();
        ends.push_back(total);
    }
    q.push(MessagePlan{}, seq, "empty", 0);   // adds nothing
    EXPECT_EQ(q.pending(), total);
    EXPECT_EQ(seq, 3009u);
    EXPECT_TRUE(q.unsent("b"));
    EXPECT_FALSE(q.unsent("empty"));
    std::vector<std::string> done;
    std::size_t reported = 0;   // units reported so far
    int rounds = 0;
    while (!q.empty()) {
        int err = 0;
        std::vector<std::string> now;
        const OutputQueue::Write w = q.write_to(fds[0], 0, now, err);
        ASSERT_NE(w, OutputQueue::Write::kFailed);
        const std::size_t written = total - q.pending();
        // Exactly the units that end at or before what is written are done.
        std::size_t complete = 0;
        while (complete < ends.size() && ends[complete] <= written) ++complete;
        for (const std::string &n : now) done.push_back(n);
        std::size_t named = 0;
        for (std::size_t i = reported; i < complete; ++i) named += units[i].first.empty() ? 0 : 1;
        EXPECT_EQ(now.size(), named) << "round " << rounds;
        reported = complete;
        EXPECT_EQ(q.unsent("b"), written < ends[4]);
        drain();
        ++rounds;
    }
    EXPECT_GT(rounds, 2) << "the socket took everything at once: the test shows nothing";
    EXPECT_EQ(done, (std::vector<std::string>{"a", "b", "c", "b"}));
    EXPECT_FALSE(q.unsent("b"));
    EXPECT_EQ(q.memory(), 0u);
}

// Under back-pressure the socket is offered whole units only: whatever the
// client has read, what it can read next ends at the end of a change.
TEST(OutputQueueWhole, TheSocketGetsWholeUnitsAsFarAsItHasRoom) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    OutputQueue q;
    uint32_t seq = 0;
    std::set<std::size_t> ends;
    std::size_t total = 0;
    for (int i = 0; i < 300; ++i) {
        const MessagePlan plan = deletes("r" + std::to_string(i), 50 + (i * 37) % 80);   // 3 to 8.5 KB
        q.push(plan, seq, "r" + std::to_string(i), 0);
        total += plan.size();
        ends.insert(total);
    }
    int rounds = 0;
    std::size_t partial = 0;
    char buf[10000];
    while (!q.empty() && rounds < 10000) {
        std::vector<std::string> done;
        int err = 0;
        ASSERT_NE(q.write_to(fds[0], 0, done, err), OutputQueue::Write::kFailed);
        partial += ends.count(total - q.pending()) == 0 ? 1 : 0;
        (void)!recv(fds[1], buf, sizeof buf, MSG_DONTWAIT);   // a client reading in small steps
        ++rounds;
    }
    EXPECT_TRUE(q.empty());
    EXPECT_GT(rounds, 10);
    EXPECT_EQ(partial, 0u) << "a unit split by the socket";
    close(fds[0]);
    close(fds[1]);
}

TEST_F(OutputQueueTest, WritingToAClosedPeerFails) {
    OutputQueue q;
    uint32_t seq = 0;
    q.push(deletes("a", 1), seq, "a", 0);
    close(fds[1]);
    fds[1] = -1;
    std::vector<std::string> done;
    int err = 0;
    EXPECT_EQ(q.write_to(fds[0], 0, done, err), OutputQueue::Write::kFailed);
    EXPECT_EQ(err, EPIPE);
    EXPECT_TRUE(done.empty());
}

// The idle clock starts when output arrives in an empty queue and moves only
// when the socket takes something; the stall is "more than" the bound, and
// only while output waits.
TEST_F(OutputQueueTest, StallIsMoreThanTheBoundWithoutProgress) {
    OutputQueue q;
    EXPECT_FALSE(q.stalled(10000, 50000)) << "nothing waits";
    uint32_t seq = 0;
    q.push(deletes("a", 99), seq, "a", 1000);
    EXPECT_EQ(q.idle_since(), 1000);
    q.push(deletes("a", 1), seq, "a", 5000);
    EXPECT_EQ(q.idle_since(), 1000) << "more output is no progress";
    struct Case {
        int64_t now;
        bool stalled;
    } cases[] = {{1000, false}, {11000, false}, {11001, true}, {50000, true}};
    for (const Case &c : cases) EXPECT_EQ(q.stalled(10000, c.now), c.stalled) << c.now;
    std::vector<std::string> done;
    int err = 0;
    q.write_to(fds[0], 30000, done, err);
    EXPECT_EQ(q.idle_since(), 30000);
    EXPECT_FALSE(q.stalled(10000, 40000));
}

TEST(FlowLimits, MarksFollowTheHardLimitUpToOneMebibyte) {
    struct Case {
        std::size_t limit, high, low;
    } cases[] = {
        {4096, 1024, 256},
        {65536, 16384, 4096},
        {4u << 20, 1u << 20, 256u << 10},
        {(4u << 20) - 4, (1u << 20) - 1, ((1u << 20) - 1) / 4},
        {64u << 20, 1u << 20, 256u << 10},
    };
    for (const Case &c : cases) {
        const FlowLimits l = trl::tools::flow_limits(c.limit);
        EXPECT_EQ(l.hard_limit, c.limit);
        EXPECT_EQ(l.high_water, c.high) << c.limit;
        EXPECT_EQ(l.low_water, c.low) << c.limit;
        EXPECT_EQ(l.stall_ms, 10000);
    }
}

}  // namespace
