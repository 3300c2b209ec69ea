// Server updates against a real server: time-range and period updates and
// deletions land in the table and change the membership answers; a failed
// update of a bound name asks for its bind again in 10 seconds, one of an
// unbound name is only logged.
#include <cstring>

#include "client/client_fixture.h"
#include "base/trl_alloc.h"

namespace trl::test {
namespace {

class UpdateTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        init_connected();
    }

    // Sends with `send` and drives the loop until the table satisfies `pred`.
    void apply(const std::function<bool()> &send, const std::function<bool()> &pred) {
        ASSERT_TRUE(send());
        ASSERT_TRUE(pump_until(pred));
    }

    // A message the library answers with nothing observable in the table:
    // follow it with a lib-show of an unknown type and wait for its line.
    void settle() {
        uint8_t saved = g_trl_top.msg_debug;
        g_trl_top.msg_debug = 1;
        int before = log_.count("[TRL]:Unknown type, 77.\n");
        ASSERT_TRUE(server_->send_lib_show(77));
        ASSERT_TRUE(pump_until([&] { return log_.count("[TRL]:Unknown type, 77.\n") > before; }));
        g_trl_top.msg_debug = saved;
    }
};

const trl_mibtime k2024Start = mibtime(2024, 1, 1, 0, 0);
const trl_mibtime k2024End = mibtime(2024, 12, 31, 23, 59);

TEST_F(UpdateTest, TimeRangeUpdateAndDeleteChangeAnswers) {
    const time_t june_2024 = utc(2024, 6, 12, 12, 0);
    const time_t june_2025 = utc(2025, 6, 12, 12, 0);
    EXPECT_EQ(trl_is_time_in_time_range("office", &june_2024), TRL_RANGE_ERROR);

    apply([&] { return server_->send_time_range_update("office", k2024Start, k2024End); },
          [&] { return in_table("office"); });
    EXPECT_EQ(trl_is_time_in_time_range("office", &june_2024), TRL_IN_RANGE);
    EXPECT_EQ(trl_is_time_in_time_range("office", &june_2025), TRL_NOT_IN_RANGE);

    // A period, then a new window: the window changes and the period stays.
    const trl_period weekdays = period(TRL_PERIOD_DAYS, 31, 0, mibtime(0, 0, 0, 8, 0), mibtime(0, 0, 0, 17, 30));
    apply([&] { return server_->send_period_update("office", {weekdays}); },
          [&] {
              LibraryLock lock;
              return trl_lookup_time_range("office")->period_count == 1;
          });
    apply([&] { return server_->send_time_range_update("office", mibtime(2025, 1, 1), mibtime(2025, 12, 31, 23, 59)); },
          [&] { return trl_is_time_in_time_range("office", &june_2025) == TRL_IN_RANGE; });
    EXPECT_EQ(trl_is_time_in_time_range("office", &june_2024), TRL_NOT_IN_RANGE);
    {
        LibraryLock lock;
        EXPECT_EQ(trl_lookup_time_range("office")->period_count, 1);
    }

    apply([&] { return server_->send_time_range_delete("office"); }, [&] { return !in_table("office"); });
    EXPECT_EQ(trl_is_time_in_time_range("office", &june_2025), TRL_RANGE_ERROR);
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_TIME_RANGE], 0u);
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_PERIOD], 0u);
}

TEST_F(UpdateTest, PeriodUpdateAndDeleteChangeAnswers) {
    apply([&] { return server_->send_time_range_update("shift", k2024Start, k2024End); },
          [&] { return in_table("shift"); });
    const time_t wednesday_noon = utc(2024, 1, 10, 12, 0);
    const time_t saturday_noon = utc(2024, 1, 13, 12, 0);
    const time_t saturday_night = utc(2024, 1, 13, 23, 0);
    EXPECT_EQ(trl_is_time_in_time_range("shift", &saturday_noon), TRL_IN_RANGE);

    // Two records in one message: weekdays by day, and Saturday 20:00 to
    // Sunday 06:00 as a span.
    const trl_period days = period(TRL_PERIOD_DAYS, 31, 0, mibtime(0, 0, 0, 8, 0), mibtime(0, 0, 0, 17, 30));
    const trl_period span = period(TRL_PERIOD_SPAN, 1u << 5, 7, mibtime(0, 0, 0, 20, 0), mibtime(0, 0, 0, 6, 0));
    apply([&] { return server_->send_period_update("shift", {days, span}); },
          [&] {
              LibraryLock lock;
              return trl_lookup_time_range("shift")->period_count == 2;
          });
    EXPECT_EQ(trl_is_time_in_time_range("shift", &wednesday_noon), TRL_IN_RANGE);
    EXPECT_EQ(trl_is_time_in_time_range("shift", &saturday_noon), TRL_NOT_IN_RANGE);
    EXPECT_EQ(trl_is_time_in_time_range("shift", &saturday_night), TRL_IN_RANGE);
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_PERIOD], 2u);

    // Repeating a stored period changes nothing.
    ASSERT_TRUE(server_->send_period_update("shift", {days}));
    settle();
    {
        LibraryLock lock;
        EXPECT_EQ(trl_lookup_time_range("shift")->period_count, 2);
    }

    apply([&] { return server_->send_period_delete("shift", {days}); },
          [&] {
              LibraryLock lock;
              return trl_lookup_time_range("shift")->period_count == 1;
          });
    EXPECT_EQ(trl_is_time_in_time_range("shift", &wednesday_noon), TRL_NOT_IN_RANGE);
    EXPECT_EQ(trl_is_time_in_time_range("shift", &saturday_night), TRL_IN_RANGE);
    apply([&] { return server_->send_period_delete("shift", {span}); },
          [&] {
              LibraryLock lock;
              return trl_lookup_time_range("shift")->period_count == 0;
          });
    EXPECT_EQ(trl_is_time_in_time_range("shift", &saturday_noon), TRL_IN_RANGE);
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_PERIOD], 0u);
}

// A period message's records are looked up once per message. The table is
// renamed between two messages, as an application may do through the
// exported table: each message still goes to the first record that holds
// its name at the time, never to one remembered from the message before.
TEST_F(UpdateTest, EachPeriodMessageFindsTheRangeTheTableHoldsThen) {
    apply([&] { return server_->send_time_range_update("first", k2024Start, k2024End); },
          [&] { return in_table("first"); });
    apply([&] { return server_->send_time_range_update("second", k2024Start, k2024End); },
          [&] { return in_table("second"); });
    trl_time_range *first = nullptr;
    trl_time_range *second = nullptr;
    {
        LibraryLock lock;
        first = trl_lookup_time_range("first");
        second = trl_lookup_time_range("second");
    }
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    const trl_period a = period(TRL_PERIOD_DAYS, 1, 0, mibtime(0, 0, 0, 8, 0), mibtime(0, 0, 0, 9, 0));
    const trl_period b = period(TRL_PERIOD_DAYS, 2, 0, mibtime(0, 0, 0, 8, 0), mibtime(0, 0, 0, 9, 0));
    const trl_period c = period(TRL_PERIOD_DAYS, 4, 0, mibtime(0, 0, 0, 8, 0), mibtime(0, 0, 0, 9, 0));
    apply([&] { return server_->send_period_update("second", {a, b}); },
          [&] {
              LibraryLock lock;
              return second->period_count == 2;
          });
    {
        // "first" now also answers to "second", and comes first in the table.
        LibraryLock lock;
        std::memset(first->name, 0, sizeof first->name);
        std::strcpy(first->name, "second");
    }
    apply([&] { return server_->send_period_update("second", {c}); },
          [&] {
              LibraryLock lock;
              return first->period_count == 1;
          });
    LibraryLock lock;
    EXPECT_EQ(second->period_count, 2);
}

TEST_F(UpdateTest, FailedDeletesOnlyLog) {
    g_trl_top.detail_debug = 1;
    ASSERT_TRUE(server_->send_time_range_delete("missing"));
    ASSERT_TRUE(server_->send_period_delete(
        "missing", {period(TRL_PERIOD_DAYS, 1, 0, mibtime(0, 0, 0, 1, 0), mibtime(0, 0, 0, 2, 0))}));
    settle();
    EXPECT_EQ(log_.count("[TRL]:Failed to del time range.\n"), 1);
    EXPECT_EQ(log_.count("[TRL]:Failed to del period.\n"), 1);
    EXPECT_EQ(g_trl_top.resend_count, 0u);
}

// Ways to make an update of `name` fail in the store.
enum class Failure { PeriodOfMissingRange, NoMemory, TableFull };

struct FailureCase {
    const char *label;
    Failure failure;
    const char *failed_line;     // logged with detail_debug
    const char *dont_care_line;  // format of the line for a name not bound
};

// Names the case in test listings.
void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.label; }

const FailureCase kFailures[] = {
    {"PeriodOfMissingRange", Failure::PeriodOfMissingRange, "[TRL]:Failed to create period, 4.\n",
     "[TRL]:Don't care this time range %s.\n"},
    {"NoMemory", Failure::NoMemory, "[TRL]:Failed to create time range.\n",
     "[TRL]:Don't care about this time range %s.\n"},
    {"TableFull", Failure::TableFull, "[TRL]:Failed to create time range.\n",
     "[TRL]:Don't care about this time range %s.\n"},
};

class FailedUpdateTest : public UpdateTest, public ::testing::WithParamInterface<FailureCase> {
protected:
    // Sends the failing update of `name` and waits until it was handled.
    void fail_update(const char *name) {
        const FailureCase &c = GetParam();
        int before = log_.count(c.failed_line);
        switch (c.failure) {
        case Failure::PeriodOfMissingRange:
            ASSERT_TRUE(server_->send_period_update(
                name, {period(TRL_PERIOD_DAYS, 1, 0, mibtime(0, 0, 0, 1, 0), mibtime(0, 0, 0, 2, 0))}));
            break;
        case Failure::NoMemory:
            settle();  // nothing else may allocate in between
            trl::detail::alloc_fail_nth(1);
            ASSERT_TRUE(server_->send_time_range_update(name, k2024Start, k2024End));
            break;
        case Failure::TableFull:
            if (g_trl_top.mem_count[TRL_MTYPE_TIME_RANGE] < TRL_TIME_RANGE_MAX) {
                // In batches: the test thread also runs the loop that reads them.
                for (uint32_t i = 0; i < TRL_TIME_RANGE_MAX; ++i) {
                    ASSERT_TRUE(server_->send_time_range_update("fill" + std::to_string(i), k2024Start, k2024End));
                    if (i % 50 == 49) {
                        ASSERT_TRUE(pump_until([&] { return g_trl_top.mem_count[TRL_MTYPE_TIME_RANGE] == i + 1; }));
                    }
                }
            }
            ASSERT_TRUE(server_->send_time_range_update(name, k2024Start, k2024End));
            break;
        }
        ASSERT_TRUE(pump_until([&] { return log_.count(c.failed_line) > before; }));
        trl::detail::alloc_fail_nth(0);
    }
};

TEST_P(FailedUpdateTest, BoundNameIsFlaggedAndResentAfterTenSeconds) {
    g_trl_top.detail_debug = 1;
    bind_and_wait("wanted");
    const std::size_t before = server_->message_count();
    ASSERT_FALSE(client()->resend_task.scheduled);

    fail_update("wanted");
    EXPECT_FALSE(in_table("wanted"));
    ASSERT_NE(entry("wanted"), nullptr);
    EXPECT_EQ(entry("wanted")->need_resend, 1);
    EXPECT_EQ(g_trl_top.resend_count, 1u);
    EXPECT_TRUE(client()->resend_task.scheduled);
    char dont_care[80];
    std::snprintf(dont_care, sizeof dont_care, GetParam().dont_care_line, "wanted");
    EXPECT_EQ(log_.count(dont_care), 0);

    advance(9);
    EXPECT_EQ(server_->message_count(), before);
    advance(1);
    ASSERT_TRUE(wait_messages(before + 1));
    ReceivedMessage resent = server_->messages().back();
    EXPECT_EQ(resent.header.type, TR_MSG_BIND_TIME_RANGE);
    EXPECT_STREQ(resent.time_range.name, "wanted");
    EXPECT_EQ(entry("wanted")->need_resend, 0);
    EXPECT_EQ(g_trl_top.resend_count, 0u);
    EXPECT_FALSE(client()->resend_task.scheduled);  // nothing left: not re-armed
    advance(10);
    EXPECT_EQ(server_->message_count(), before + 1);
}

TEST_P(FailedUpdateTest, UnboundNameIsOnlyLogged) {
    g_trl_top.detail_debug = 1;
    const std::size_t before = server_->message_count();
    fail_update("stranger");
    char dont_care[80];
    std::snprintf(dont_care, sizeof dont_care, GetParam().dont_care_line, "stranger");
    EXPECT_EQ(log_.count(dont_care), 1);
    EXPECT_EQ(g_trl_top.resend_count, 0u);
    EXPECT_FALSE(client()->resend_task.scheduled);
    advance(10);
    EXPECT_EQ(server_->message_count(), before);
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedUpdateTest, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase> &info) { return info.param.label; });

}  // namespace
}  // namespace trl::test
