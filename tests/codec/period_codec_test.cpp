// Period payloads: the one-period and whole-list encoders (the list is cut
// when it does not fit) and the period parser, fed with short,
// over-announced and empty payloads.
#include "trl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the fixed-width name field, the text followed by zeros up to TRL_NAME_SIZE bytes. The
// copy is bounded only by the length of the text, so a name must not be longer than the field.
Bytes name_field(const char *name) {
    Bytes b(TRL_NAME_SIZE, 0);
    std::memcpy(b.data(), name, std::strlen(name));
    return b;
}

// Lays out one 28-byte record: three big-endian words of 4 bytes, then two 8-byte times with the
// hour in octet 4. Only the low byte of each word is filled in, so type, weekdays and end day must
// stay below 256.
Bytes record_bytes(uint32_t type, uint32_t weekdays, uint32_t end_day, uint8_t start_hour, uint8_t end_hour) {
    return Bytes{0, 0, 0, static_cast<uint8_t>(type), 0, 0, 0, static_cast<uint8_t>(weekdays),
                 0, 0, 0, static_cast<uint8_t>(end_day), 0, 0, 0, 0, start_hour, 0, 0, 0,
                 0, 0, 0, 0, end_hour, 0, 0, 0};
}

void append(Bytes &to, const Bytes &more) { to.insert(to.end(), more.begin(), more.end()); }

// Most significant byte first, whatever the host order: 3 becomes 00 00 00 03.
Bytes be32(uint32_t v) {
    return Bytes{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                 static_cast<uint8_t>(v)};
}

// A time range with three periods, built by hand in list order (newest first).
struct ThreePeriods : ::testing::Test {
    // The list nodes live in the fixture itself, so the range's pointers hold for the whole test
    // and nothing has to be freed.
    trl_period p[3]{};
    trl_time_range range{};
    void SetUp() override {
        std::strcpy(range.name, "shifts");
        // Each period gets different values, so a swapped or repeated record shows up in the
        // bytes. The index, 10 to 12, has no place in the expected records: it is not sent.
        for (int i = 0; i < 3; ++i) {
            p[i].index = 10 + i;
            p[i].type = i == 1 ? TRL_PERIOD_SPAN : TRL_PERIOD_DAYS;
            p[i].weekdays = 1u << i;
            p[i].end_day = 3 + i;
            p[i].start.octet[4] = static_cast<uint8_t>(6 + i);
            p[i].end.octet[4] = static_cast<uint8_t>(18 + i);
            p[i].next = i < 2 ? &p[i + 1] : nullptr;
        }
        range.periods = &p[0];
        range.period_count = 3;
    }
    // Expected bytes of p[i]. The hours repeat the 6 + i and 18 + i of SetUp and must change
    // together with them.
    Bytes record(int i) const { return record_bytes(p[i].type, p[i].weekdays, p[i].end_day, 6 + i, 18 + i); }
};

// 65 is 33 bytes of name, 4 of count and 28 of record. With one byte less the call must fail
// before it writes or moves anything, which is also what lets the second call start at the front
// of the same buffer.
TEST_F(ThreePeriods, EncodePeriodNeedsSixtyFiveBytes) {
    Bytes buf(70, 0xa5);
    uint8_t *cursor = buf.data();
    uint16_t room = 64;
    EXPECT_EQ(tr_encode_period(&cursor, &room, &range, &p[1]), -1);
    EXPECT_EQ(cursor, buf.data());
    EXPECT_EQ(room, 64);
    EXPECT_EQ(buf, Bytes(70, 0xa5));

    room = 65;
    EXPECT_EQ(tr_encode_period(&cursor, &room, &range, &p[1]), 65);
    EXPECT_EQ(room, 0);
    Bytes expected = name_field("shifts");
    // A single period announces a count of 1, although the range holds three.
    append(expected, be32(1));
    append(expected, record(1));
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 65), expected);
}

TEST_F(ThreePeriods, WholeListInListOrder) {
    Bytes buf(200, 0);
    uint8_t *cursor = buf.data();
    uint16_t room = 200;
    // The head of 37 bytes (name and count) appears once, then 28 bytes per record: 121 in all,
    // leaving 79 of the 200.
    EXPECT_EQ(tr_encode_tr_periods(&cursor, &room, &range), 37 + 3 * 28);
    EXPECT_EQ(room, 200 - 121);
    Bytes expected = name_field("shifts");
    append(expected, be32(3));
    for (int i = 0; i < 3; ++i) append(expected, record(i));
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 121), expected);
}

// The list stops at the first record that no longer fits; the count still
// announces all three.
TEST_F(ThreePeriods, ListThatDoesNotFitIsCut) {
    struct Case {
        uint16_t room;
        // With 120 bytes, the head and two records take 93 and the 27 left are one short of a
        // third. Room 64 leaves the same 27 after the head alone. The head is 37 bytes, yet the
        // encoder refuses anything below 60, so 59 gives -1 instead of an empty list.
        int32_t written;
    } cases[] = {{120, 93}, {121, 121}, {92, 65}, {64, 37}, {60, 37}, {59, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.room);
        // The buffer is exactly as long as the announced room, so a write beyond the room would
        // also leave the vector.
        Bytes buf(c.room, 0xa5);
        uint8_t *cursor = buf.data();
        uint16_t room = c.room;
        ASSERT_EQ(tr_encode_tr_periods(&cursor, &room, &range), c.written);
        if (c.written < 0) {
            EXPECT_EQ(cursor, buf.data());
            EXPECT_EQ(room, c.room);
            EXPECT_EQ(buf, Bytes(c.room, 0xa5));
            continue;
        }
        EXPECT_EQ(cursor, buf.data() + c.written);
        EXPECT_EQ(room, c.room - c.written);
        EXPECT_EQ(Bytes(buf.begin() + 33, buf.begin() + 37), be32(3));
        // Visits just the records that were written whole: for 93 bytes, i = 0 ends at 65 and i =
        // 1 at 93, while i = 2 would end at 121.
        for (int i = 0; 37 + 28 * (i + 1) <= c.written; ++i)
            EXPECT_EQ(Bytes(buf.begin() + 37 + 28 * i, buf.begin() + 65 + 28 * i), record(i));
        // The fill byte must survive behind the last whole record; no part of the record that
        // failed to fit may be left there.
        for (size_t i = c.written; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xa5) << "past the cut at " << i;
    }
}

// The minimum room of 60 holds even when no record follows: 59 fails, while 60 succeeds and leaves
// 23 unused.
TEST(PeriodEncoder, RangeWithoutPeriodsNeedsSixtyBytesForThirtySeven) {
    trl_time_range range{};
    std::strcpy(range.name, "empty");
    Bytes buf(60, 0xa5);
    uint8_t *cursor = buf.data();
    uint16_t room = 59;
    EXPECT_EQ(tr_encode_tr_periods(&cursor, &room, &range), -1);
    EXPECT_EQ(room, 59);
    room = 60;
    EXPECT_EQ(tr_encode_tr_periods(&cursor, &room, &range), 37);
    EXPECT_EQ(room, 23);
    Bytes expected = name_field("empty");
    append(expected, be32(0));
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 37), expected);
    EXPECT_EQ(buf[37], 0xa5);
}

// The count carries the signed field's bits as they are.
TEST(PeriodEncoder, CountCarriesTheBitsOfPeriodCount) {
    trl_time_range range{};
    // The list pointer stays null, so only the head is written: records come from following the
    // links, not from the count. In two's complement -2 is 0xfffffffe.
    range.period_count = -2;
    Bytes buf(60, 0);
    uint8_t *cursor = buf.data();
    uint16_t room = 60;
    EXPECT_EQ(tr_encode_tr_periods(&cursor, &room, &range), 37);
    EXPECT_EQ(Bytes(buf.begin() + 33, buf.begin() + 37), (Bytes{0xff, 0xff, 0xff, 0xfe}));
}

// ---- Parser --------------------------------------------------------------

struct Seen {
    const void *record;
    uint32_t following, type, weekdays, end_day;
    uint8_t start_hour, end_hour;
    char name[TRL_NAME_SIZE];
};
// The tests pass a null handler, so the callback reports through these globals. The parser fixture
// resets both before each test.
std::vector<Seen> g_seen;
// What record_period returns to the parser; a test sets it before parsing to play a failing or a
// content callback.
int32_t g_result = 0;

int32_t record_period(const tr_msg_header *, tr_client_handler *, void *record) {
    const auto *m = static_cast<const tr_period_msg *>(record);
    Seen s{record, m->following, m->type, m->weekdays, m->end_day, m->start.octet[4], m->end.octet[4], {}};
    // Copies the full field, not just the text, so the terminator must come from the parser's
    // record.
    std::memcpy(s.name, m->name, sizeof s.name);
    g_seen.push_back(s);
    return g_result;
}

struct PeriodParser : ::testing::Test {
    void SetUp() override {
        g_seen.clear();
        g_result = 0;
    }
    Bytes wire;
    uint8_t *cursor = nullptr;
    uint16_t room = 0;
    tr_msg_header header{0, 0, TR_MSG_PERIOD_UPDATE, 0, 1};
    // Starts again from the front of wire on each call, so one test can parse several payloads.
    // The room is 16 bits wide, so wire must stay below 65536 bytes.
    int32_t parse(tr_msg_callback cb = record_period) {
        cursor = wire.data();
        room = static_cast<uint16_t>(wire.size());
        return tr_parse_period(&cursor, &room, &header, nullptr, cb);
    }
    // Meaningful only after parse() and until wire is next replaced or grown, since the cursor
    // points into its storage.
    long consumed() const { return cursor - wire.data(); }
    // The announced count and the number of records are separate, so a test can make them
    // disagree. Record i has weekday bit i, end day i + 1 and hours 8 + i to 16 + i.
    static Bytes payload(const char *name, uint32_t count, int records) {
        Bytes b = name_field(name);
        append(b, be32(count));
        for (int i = 0; i < records; ++i) append(b, record_bytes(1, 1u << i, i + 1, 8 + i, 16 + i));
        return b;
    }
};

TEST_F(PeriodParser, DeliversEveryRecordWithFollowingCountingDown) {
    wire = payload("night", 3, 3);
    EXPECT_EQ(parse(), 0);
    EXPECT_EQ(consumed(), 37 + 3 * 28);
    EXPECT_EQ(room, 0);
    ASSERT_EQ(g_seen.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The number of records still to come after this one: 2, 1, 0 for a count of 3.
        EXPECT_EQ(g_seen[i].following, 2u - i);
        EXPECT_EQ(g_seen[i].weekdays, 1u << i);
        EXPECT_EQ(g_seen[i].end_day, static_cast<uint32_t>(i + 1));
        EXPECT_EQ(g_seen[i].start_hour, 8 + i);
        EXPECT_EQ(g_seen[i].end_hour, 16 + i);
        EXPECT_STREQ(g_seen[i].name, "night");
        EXPECT_EQ(g_seen[i].record, g_seen[0].record) << "one record object for the whole message";
    }
}

// The two records behind a zero count are no error; their 56 bytes are simply left unread.
TEST_F(PeriodParser, CountZeroReturnsZeroWithoutCallbackAlsoWithTrailingBytes) {
    wire = payload("none", 0, 2);
    EXPECT_EQ(parse(), 0);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(consumed(), 37);
}

// Records are delivered as they are decoded, not after checking the whole message, so a callback
// may already have acted when the parser returns -1. The following value comes from the announced
// count and is still 1 at the last record present.
TEST_F(PeriodParser, OverAnnouncedCountDeliversThePresentRecordsThenFails) {
    wire = payload("short", 3, 2);
    EXPECT_EQ(parse(), -1);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].following, 2u);
    EXPECT_EQ(g_seen[1].following, 1u);
    EXPECT_EQ(consumed(), 37 + 2 * 28);
    EXPECT_EQ(room, 0);
}

// A huge count cannot keep the parser going past the bytes present.
TEST_F(PeriodParser, HugeCountEndsAtTheEndOfThePayload) {
    wire = payload("huge", 0xffffffffu, 1);
    wire.resize(wire.size() + 27, 0);  // part of a record
    EXPECT_EQ(parse(), -1);
    ASSERT_EQ(g_seen.size(), 1u);
    // 0xffffffff less the record just delivered. The 27 trailing bytes are one short of a record
    // and stay unconsumed.
    EXPECT_EQ(g_seen[0].following, 0xfffffffeu);
    EXPECT_EQ(consumed(), 65);
    EXPECT_EQ(room, 27);
}

TEST_F(PeriodParser, RecordsBeyondTheCountAreNotRead) {
    wire = payload("more", 1, 3);
    EXPECT_EQ(parse(), 0);
    EXPECT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(consumed(), 65);
    EXPECT_EQ(room, 2 * 28);
}

TEST_F(PeriodParser, PayloadShorterThanTheHeadFailsUntouched) {
    // The head needs 37 bytes, so 36 is the longest payload that must fail without moving the
    // cursor.
    for (size_t size : {0, 1, 36}) {
        SCOPED_TRACE(size);
        wire = payload("x", 1, 1);
        wire.resize(size);
        EXPECT_EQ(parse(), -1);
        EXPECT_TRUE(g_seen.empty());
        EXPECT_EQ(consumed(), 0);
        EXPECT_EQ(room, size);
    }
}

TEST_F(PeriodParser, NegativeCallbackResultStopsAtOnce) {
    wire = payload("stop", 3, 3);
    g_result = -7;
    EXPECT_EQ(parse(), -7);
    EXPECT_EQ(g_seen.size(), 1u);
    // The record is consumed before its callback runs, so the cursor stands behind the refused
    // record: 37 + 28.
    EXPECT_EQ(consumed(), 65);
}

// Only a negative result stops the parser. The 4 is dropped and the final result is 0, not the
// callback's value.
TEST_F(PeriodParser, PositiveCallbackResultGoesOn) {
    wire = payload("on", 2, 2);
    g_result = 4;
    EXPECT_EQ(parse(), 0);
    EXPECT_EQ(g_seen.size(), 2u);
}

// A null callback does not skip the length checks: the records are still consumed, and a missing
// third one still gives -1.
TEST_F(PeriodParser, WithoutCallbackRecordsAreDecodedAndDropped) {
    wire = payload("drop", 2, 2);
    EXPECT_EQ(parse(nullptr), 0);
    EXPECT_EQ(consumed(), 37 + 56);
    wire = payload("drop", 3, 2);
    EXPECT_EQ(parse(nullptr), -1);
}

TEST_F(PeriodParser, NameWithoutTerminatorIsCutToThirtyTwo) {
    wire = payload("", 1, 1);
    // Fills all 33 bytes, leaving no zero in the field; the parser has to end the text itself, at
    // the cost of the last character.
    std::memset(wire.data(), 'n', TRL_NAME_SIZE);
    EXPECT_EQ(parse(), 0);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(std::strlen(g_seen[0].name), 32u);
}

// What the list encoder writes, the parser reads back in the same order.
TEST_F(PeriodParser, RoundTripOfTheListEncoder) {
    trl_period p[2]{};
    trl_time_range range{};
    std::strcpy(range.name, "round");
    // This period runs from 22 to 6, past midnight; the codec must carry the hours as given and
    // not reorder them.
    p[0] = trl_period{1, TRL_PERIOD_SPAN, 0, 7, {{0, 0, 0, 0, 22, 0, 0, 0}}, {{0, 0, 0, 0, 6, 0, 0, 0}}, &p[1]};
    p[1] = trl_period{2, TRL_PERIOD_DAYS, 0x1f, 0, {{0, 0, 0, 0, 9, 0, 0, 0}}, {{0, 0, 0, 0, 17, 0, 0, 0}}, nullptr};
    range.periods = &p[0];
    range.period_count = 2;
    wire.assign(TR_MSG_MAX_LEN - TR_MSG_HEADER_LEN, 0);
    uint8_t *w = wire.data();
    uint16_t wroom = static_cast<uint16_t>(wire.size());
    ASSERT_EQ(tr_encode_tr_periods(&w, &wroom, &range), 93);
    // Parse takes its room from the size of wire, so the unused tail is dropped first.
    wire.resize(93);
    EXPECT_EQ(parse(), 0);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].type, static_cast<uint32_t>(TRL_PERIOD_SPAN));
    EXPECT_EQ(g_seen[0].end_day, 7u);
    EXPECT_EQ(g_seen[0].start_hour, 22);
    EXPECT_EQ(g_seen[1].type, static_cast<uint32_t>(TRL_PERIOD_DAYS));
    EXPECT_EQ(g_seen[1].weekdays, 0x1fu);
    EXPECT_EQ(g_seen[1].end_hour, 17);
    EXPECT_STREQ(g_seen[1].name, "round");
}

}  // namespace
