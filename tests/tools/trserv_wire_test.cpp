// Framing of the server's messages: the header the library expects, the
// sequence number's wrap, and a period list read back by the library's own
// parser.
#include <gtest/gtest.h>

#include <vector>

#include "trserv_wire.h"

namespace {

std::vector<tr_period_msg> g_seen;
int32_t seen(const tr_msg_header *, tr_client_handler *, void *record) {
    g_seen.push_back(*static_cast<const tr_period_msg *>(record));
    return 0;
}

TEST(TrservWire, HeaderCarriesTypeLengthAndNextSequenceNumberWrappingToOne) {
    std::vector<uint8_t> out;
    uint32_t seq = 0xFFFFFFFFu;
    ASSERT_TRUE(trl::tools::append_lib_show(out, seq, 2));
    const std::vector<uint8_t> want = {0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 20, 0, 0, 0, 1, 0, 0, 0, 2};
    EXPECT_EQ(out, want);
    EXPECT_EQ(seq, 1u);
    ASSERT_TRUE(trl::tools::append_time_range_del(out, seq, "abc"));
    ASSERT_EQ(out.size(), 20u + 65u);
    EXPECT_EQ(out[20 + 9], TR_MSG_TIME_RANGE_DEL);
    EXPECT_EQ(out[20 + 11], 65);
    EXPECT_EQ(out[20 + 15], 2);
    EXPECT_EQ(out[20 + 16], 'a');
}

TEST(TrservWire, PeriodListReadsBackThroughTheLibrarysParser) {
    std::vector<trl::tools::SchedulePeriod> list(100);
    for (int i = 0; i < 100; ++i) {
        list[i].type = i % 2 ? TRL_PERIOD_SPAN : TRL_PERIOD_DAYS;
        list[i].weekdays = static_cast<uint32_t>(1 + i % 64);
        list[i].end_day = static_cast<uint32_t>(1 + i % 7);
        list[i].start.octet[4] = static_cast<uint8_t>(i % 24);
        list[i].end.octet[5] = static_cast<uint8_t>(i % 60);
    }
    std::vector<uint8_t> out;
    uint32_t seq = 0;
    ASSERT_TRUE(trl::tools::append_periods(out, seq, TR_MSG_PERIOD_DEL, "p", list));
    ASSERT_EQ(out.size(), 16u + 37u + 2800u);
    uint8_t *cursor = out.data();
    uint16_t room = static_cast<uint16_t>(out.size());
    tr_msg_header h{};
    ASSERT_EQ(tr_decode_header(&cursor, &room, &h), 16);
    EXPECT_EQ(h.type, TR_MSG_PERIOD_DEL);
    EXPECT_EQ(h.len, out.size());
    g_seen.clear();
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
    const std::size_t before = out.size();
    EXPECT_TRUE(trl::tools::append_periods(out, seq, TR_MSG_PERIOD_UPDATE, "p", {}));
    list.resize(146);
    EXPECT_FALSE(trl::tools::append_periods(out, seq, TR_MSG_PERIOD_UPDATE, "p", list));
    EXPECT_EQ(out.size(), before);
}

}  // namespace
