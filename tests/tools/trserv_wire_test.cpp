// Framing of the server's messages: the header the library expects, the
// sequence number's wrap, one plan queued with each connection's own numbers,
// and a period list read back by the library's own parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "trserv_wire.h"

namespace {

// Filled by seen() and read after the parser returns. It outlives a test, so it must be cleared
// before each parse.
std::vector<tr_period_msg> g_seen;
int32_t seen(const tr_msg_header *, tr_client_handler *, void *record) {
    // Copies the record, because the pointer belongs to the parser and the values are compared
    // only after it is done.
    g_seen.push_back(*static_cast<const tr_period_msg *>(record));
    return 0;
}

TEST(TrservWire, HeaderCarriesTypeLengthAndNextSequenceNumberWrappingToOne) {
    std::vector<uint8_t> out;
    // The highest 32-bit number. The next one sent is 1, not 0, and `seq` afterwards holds the
    // number last used, not the next free one.
    uint32_t seq = 0xFFFFFFFFu;
    trl::tools::MessagePlan show;
    ASSERT_TRUE(trl::tools::plan_lib_show(show, 2));
    show.queue_for(out, seq);
    // Big-endian header of 16 bytes: type in bytes 8 and 9, whole length in 10 and 11 (16 + 4
    // payload = 20), sequence number in 12 to 15.
    const std::vector<uint8_t> want = {0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 20, 0, 0, 0, 1, 0, 0, 0, 2};
    EXPECT_EQ(out, want);
    EXPECT_EQ(seq, 1u);
    trl::tools::MessagePlan del;
    ASSERT_TRUE(trl::tools::plan_time_range_del(del, "abc"));
    del.queue_for(out, seq);
    // Queued behind the first 20 bytes. 65 is the 16-byte header, the 33-byte name field and two
    // eight-byte times.
    ASSERT_EQ(out.size(), 20u + 65u);
    EXPECT_EQ(out[20 + 9], TR_MSG_TIME_RANGE_DEL);
    EXPECT_EQ(out[20 + 11], 65);
    EXPECT_EQ(out[20 + 15], 2);
    EXPECT_EQ(out[20 + 16], 'a');
}

TEST(TrservWire, OnePlanQueuedForTwoConnectionsDiffersOnlyInTheirSequenceNumbers) {
    trl::tools::ScheduleRange range;
    range.name = "office";
    range.end.octet[0] = 0x07;
    trl::tools::MessagePlan plan;
    ASSERT_TRUE(trl::tools::plan_time_range_del(plan, range.name));
    ASSERT_TRUE(trl::tools::plan_time_range_update(plan, range));
    ASSERT_EQ(plan.messages(), 2u);
    // The byte already there shows that queue_for appends, and shifts every message in b by one.
    std::vector<uint8_t> a, b = {0xAA};   // b's queue already holds a byte
    uint32_t seq_a = 0, seq_b = 41;
    plan.queue_for(a, seq_a);
    plan.queue_for(b, seq_b);
    // Queuing for b in between must not disturb a, which goes on with 3 and 4: the plan can be
    // reused and the counter is the caller's.
    plan.queue_for(a, seq_a);
    EXPECT_EQ(seq_a, 4u);
    EXPECT_EQ(seq_b, 43u);
    ASSERT_EQ(a.size(), 2 * plan.size());
    ASSERT_EQ(b.size(), 1 + plan.size());
    // Walk both queues message by message: the same header and payload but
    // for each connection's next number.
    const auto expect_run = [&](const std::vector<uint8_t> &q, std::size_t at, std::vector<uint32_t> seqs) {
        for (uint32_t want : seqs) {
            // Cursor and room are set afresh from `at` for each message, so nothing the decoder
            // does to them carries over.
            uint8_t *cursor = const_cast<uint8_t *>(q.data()) + at;
            uint16_t room = static_cast<uint16_t>(q.size() - at);
            tr_msg_header h{};
            ASSERT_EQ(tr_decode_header(&cursor, &room, &h), 16);
            EXPECT_EQ(h.seq, want);
            EXPECT_EQ(h.len, 65);
            // Compares the payload after the header with a's. For b the extra leading byte is
            // taken off: its second message starts at 66, a's at 65.
            EXPECT_TRUE(std::equal(q.begin() + static_cast<std::ptrdiff_t>(at + 16),
                                   q.begin() + static_cast<std::ptrdiff_t>(at + h.len),
                                   a.begin() + static_cast<std::ptrdiff_t>(at - (&q == &b ? 1 : 0) + 16)));
            at += h.len;
        }
    };
    expect_run(a, 0, {1, 2, 3, 4});
    expect_run(b, 1, {42, 43});
    EXPECT_EQ(a[9], TR_MSG_TIME_RANGE_DEL);
    EXPECT_EQ(a[65 + 9], TR_MSG_TIME_RANGE_UPDATE);
    EXPECT_EQ(a[65 + 16 + 33 + 8], 0x07);   // the update carries the range's end
}

TEST(TrservWire, PeriodListReadsBackThroughTheLibrarysParser) {
    std::vector<trl::tools::SchedulePeriod> list(100);
    for (int i = 0; i < 100; ++i) {
        // The fields repeat at different intervals, so mixed-up fields or entries show. Entry 99
        // is a span with weekdays 36, end day 2, hour 3 and minute 39.
        list[i].type = i % 2 ? TRL_PERIOD_SPAN : TRL_PERIOD_DAYS;
        list[i].weekdays = static_cast<uint32_t>(1 + i % 64);
        list[i].end_day = static_cast<uint32_t>(1 + i % 7);
        list[i].start.octet[4] = static_cast<uint8_t>(i % 24);
        list[i].end.octet[5] = static_cast<uint8_t>(i % 60);
    }
    std::vector<uint8_t> out;
    uint32_t seq = 0;
    trl::tools::MessagePlan plan;
    ASSERT_TRUE(trl::tools::plan_periods(plan, TR_MSG_PERIOD_DEL, "p", list));
    plan.queue_for(out, seq);
    // Each of the 100 periods takes 28 bytes: three 32-bit values and two eight-byte times.
    ASSERT_EQ(out.size(), 16u + 37u + 2800u);
    uint8_t *cursor = out.data();
    uint16_t room = static_cast<uint16_t>(out.size());
    tr_msg_header h{};
    ASSERT_EQ(tr_decode_header(&cursor, &room, &h), 16);
    EXPECT_EQ(h.type, TR_MSG_PERIOD_DEL);
    EXPECT_EQ(h.len, out.size());
    g_seen.clear();
    // Goes on with the cursor and room that the header decoding left, so the two calls must stay
    // in this order.
    EXPECT_EQ(tr_parse_period(&cursor, &room, &h, nullptr, seen), 0);
    ASSERT_EQ(g_seen.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(g_seen[i].type, list[i].type);
        EXPECT_EQ(g_seen[i].weekdays, list[i].weekdays);
        EXPECT_EQ(g_seen[i].end_day, list[i].end_day);
        EXPECT_EQ(g_seen[i].start.octet[4], list[i].start.octet[4]);
        EXPECT_EQ(g_seen[i].end.octet[5], list[i].end.octet[5]);
        EXPECT_STREQ(g_seen[i].name, "p");
    }
    // Empty lists send nothing; more than a message holds is refused.
    const std::size_t before = plan.size();
    EXPECT_TRUE(trl::tools::plan_periods(plan, TR_MSG_PERIOD_UPDATE, "p", {}));
    // At 28 bytes each, 146 periods would make a message of 4141 bytes. The refusal must leave the
    // plan as it was, with its one message.
    list.resize(146);
    EXPECT_FALSE(trl::tools::plan_periods(plan, TR_MSG_PERIOD_UPDATE, "p", list));
    EXPECT_EQ(plan.size(), before);
    EXPECT_EQ(plan.messages(), 1u);
}

}  // namespace
