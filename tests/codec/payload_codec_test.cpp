// Fixed-size payloads: byte layouts, round trips, the name rules and the
// all-or-nothing room rule of every encoder and decoder.
#include "codec/tr_codec_layout.h"
#include "trl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

trl_mibtime mib(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f, uint8_t g, uint8_t h) {
    return trl_mibtime{{a, b, c, d, e, f, g, h}};
}

// Runs an encoder that returns its byte count and checks that the cursor, the room and the result
// agree. The checks are EXPECT because ASSERT needs a void function.
template <typename Record, typename Fn>
Bytes encode(Fn fn, const Record &record, uint16_t room) {
    Bytes buf(room);
    uint8_t *cursor = buf.data();
    uint16_t left = room;
    int32_t n = fn(&cursor, &left, &record);
    EXPECT_GE(n, 0);
    EXPECT_EQ(cursor - buf.data(), n);
    EXPECT_EQ(left, room - n);
    // A refused encode yields an empty vector, so the caller's comparison fails instead of resize
    // receiving a huge size converted from -1.
    buf.resize(n < 0 ? 0 : n);
    return buf;
}

// The wire bytes are taken by value to give the decoder a mutable cursor. The decoder has to
// consume all of them, so callers pass exactly one payload.
template <typename Record, typename Fn>
Record decode(Fn fn, Bytes wire) {
    Record record{};
    uint8_t *cursor = wire.data();
    uint16_t room = static_cast<uint16_t>(wire.size());
    EXPECT_EQ(fn(&cursor, &room, &record), static_cast<int32_t>(wire.size()));
    EXPECT_EQ(room, 0);
    return record;
}

TEST(PayloadCodec, LibShowAndLibDebugBytes) {
    EXPECT_EQ(encode(tr_encode_lib_show, tr_lib_show_msg{0, 2}, 4), (Bytes{0, 0, 0, 2}));
    // The first member, 0xdeadbeef, must not appear in the output: only the two words after it are
    // on the wire, which makes 8 bytes.
    EXPECT_EQ(encode(tr_encode_lib_debug, tr_lib_debug_msg{0xdeadbeef, 0x01020304, 0x00a0b0c0}, 8),
              (Bytes{1, 2, 3, 4, 0x00, 0xa0, 0xb0, 0xc0}));

    // A set top bit has to survive as an unsigned value.
    auto show = decode<tr_lib_show_msg>(tr_decode_lib_show, Bytes{0x80, 0, 0, 1});
    EXPECT_EQ(show.show_type, 0x80000001u);
    auto dbg = decode<tr_lib_debug_msg>(tr_decode_lib_debug, Bytes{0, 0, 0, 2, 0xff, 0xff, 0xff, 0x01});
    EXPECT_EQ(dbg.debug_type, 2u);
    EXPECT_EQ(dbg.op, 0xffffff01u);
}

TEST(PayloadCodec, BindPayloadOfAbc) {
    tr_time_range_msg msg{};
    std::strcpy(msg.name, "abc");
    // 49 bytes are a 33-byte name field plus two 8-byte dates. Everything after "abc" is zero
    // because msg was zeroed first.
    Bytes expected{0x61, 0x62, 0x63};
    expected.resize(49, 0);
    EXPECT_EQ(encode(tr_encode_time_range, msg, 49), expected);
}

TEST(PayloadCodec, TimeRangeRoundTripKeepsDatesByteForByte) {
    tr_time_range_msg msg{};
    std::strcpy(msg.name, "office-hours");
    // Dates travel as plain octets, so 0x07, 0xea must keep that order on any host; nothing in
    // them is byte-swapped.
    msg.start = mib(0x07, 0xea, 12, 22, 8, 30, 0, 0);
    msg.end = mib(0x07, 0xeb, 1, 31, 23, 59, 59, 9);
    Bytes wire = encode(tr_encode_time_range, msg, 49);
    // The start date begins at offset 33, right after the name field, and the end date at 41.
    EXPECT_EQ(Bytes(wire.begin() + 33, wire.end()),
              (Bytes{0x07, 0xea, 12, 22, 8, 30, 0, 0, 0x07, 0xeb, 1, 31, 23, 59, 59, 9}));
    auto back = decode<tr_time_range_msg>(tr_decode_time_range, wire);
    EXPECT_STREQ(back.name, "office-hours");
    EXPECT_EQ(std::memcmp(&back.start, &msg.start, 8), 0);
    EXPECT_EQ(std::memcmp(&back.end, &msg.end, 8), 0);
}

TEST(PayloadCodec, ClientInfoBytesAndRoundTrip) {
    tr_client_info_msg msg{};
    std::strcpy(msg.name, "app");
    msg.pid = 0x00012345;
    msg.flags = 1;
    Bytes expected{'a', 'p', 'p'};
    expected.resize(32, 0);
    // The name fills 32 bytes here, one fewer than in a time range. pid and flags follow
    // big-endian, so 0x00012345 becomes 00 01 23 45.
    expected.insert(expected.end(), {0x00, 0x01, 0x23, 0x45, 0, 0, 0, 1});
    Bytes wire = encode(tr_encode_client_info, msg, 40);
    EXPECT_EQ(wire, expected);
    auto back = decode<tr_client_info_msg>(tr_decode_client_info, wire);
    EXPECT_STREQ(back.name, "app");
    EXPECT_EQ(back.pid, 0x00012345u);
    EXPECT_EQ(back.flags, 1u);
}

// The encoder copies the whole field; the sender, not the codec, zeroes it.
TEST(PayloadCodec, EncoderCopiesBytesAfterTheNameTerminator) {
    tr_time_range_msg msg{};
    std::memset(msg.name, 'z', sizeof msg.name);
    // The string is now just "z", with more z's behind the terminator. They must reach the wire up
    // to offset 32, the last byte of the name field.
    msg.name[1] = '\0';
    Bytes wire = encode(tr_encode_time_range, msg, 49);
    EXPECT_EQ(wire[0], 'z');
    EXPECT_EQ(wire[1], 0);
    EXPECT_EQ(wire[2], 'z');
    EXPECT_EQ(wire[32], 'z');
}

TEST(PayloadCodec, NameFieldWithoutTerminatorIsCutInsideItsField) {
    // No byte is zero, so the decoder has to place the terminator itself. It overwrites the last
    // of the 33 name bytes, leaving 32 characters, and the date that starts at the next byte still
    // reads 'y'.
    Bytes tr_wire(49, 'y');
    auto tr = decode<tr_time_range_msg>(tr_decode_time_range, tr_wire);
    EXPECT_EQ(std::strlen(tr.name), 32u);
    EXPECT_EQ(tr.name[32], '\0');
    EXPECT_EQ(tr.start.octet[0], 'y');

    // The same rule on a 32-byte field leaves 31 characters. pid comes from four untouched 'x'
    // bytes, each 0x78.
    Bytes ci_wire(40, 'x');
    auto ci = decode<tr_client_info_msg>(tr_decode_client_info, ci_wire);
    EXPECT_EQ(std::strlen(ci.name), 31u);
    EXPECT_EQ(ci.name[31], '\0');
    EXPECT_EQ(ci.pid, 0x78787878u);
}

// Decoders fill their fields only: the leading word (and, for a period
// record, name and following) stay as the caller left them.
TEST(PayloadCodec, DecodersLeaveTheOtherFieldsAlone) {
    Bytes wire(49, 0);
    tr_time_range_msg tr;
    // The 0x5a fill marks fields the decoder must not touch; a decoder that cleared the record
    // first would turn reserved into 0.
    std::memset(&tr, 0x5a, sizeof tr);
    uint8_t *cursor = wire.data();
    uint16_t room = 49;
    ASSERT_EQ(tr_decode_time_range(&cursor, &room, &tr), 49);
    EXPECT_EQ(tr.reserved, 0x5a5a5a5au);

    tr_period_msg pm;
    std::memset(&pm, 0x5a, sizeof pm);
    pm.name[0] = 'q';
    // Three big-endian words (type, weekdays, end day) take 12 bytes, and two 8-byte dates make it
    // 28. The date octets count from 1 to 16, so a shift by one byte would show at either end.
    Bytes rec{0, 0, 0, 2, 0, 0, 0, 0x41, 0, 0, 0, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    cursor = rec.data();
    room = 28;
    ASSERT_EQ(tr_decode_period(&cursor, &room, &pm), 28);
    EXPECT_EQ(pm.reserved, 0x5a5a5a5au);
    EXPECT_EQ(pm.name[0], 'q');
    EXPECT_EQ(pm.following, 0x5a5a5a5au);
    EXPECT_EQ(pm.type, 2u);
    EXPECT_EQ(pm.weekdays, 0x41u);
    EXPECT_EQ(pm.end_day, 7u);
    EXPECT_EQ(pm.start.octet[0], 1);
    EXPECT_EQ(pm.end.octet[7], 16);
}

TEST(PayloadCodec, PeriodRecordStepWritesTwentyEightBytesAndReturnsZero) {
    trl_period p{};
    p.type = TRL_PERIOD_SPAN;
    p.weekdays = 0x7f;
    p.end_day = 5;
    p.start = mib(0, 0, 0, 0, 8, 0, 0, 0);
    p.end = mib(0, 0, 0, 0, 17, 30, 0, 0);
    // The nonzero fill exposes any byte the encoder skips, even where the expected value is 0.
    Bytes buf(28, 0xee);
    uint8_t *cursor = buf.data();
    uint16_t room = 28;
    // Unlike the other encoders this one returns 0 on success, not the byte count, so progress
    // shows only in the cursor and the room. That is why it can't go through the encode helper
    // above.
    EXPECT_EQ(trl::detail::tr_encode_period_record(&cursor, &room, &p), 0);
    EXPECT_EQ(room, 0);
    EXPECT_EQ(buf, (Bytes{0, 0, 0, 2, 0, 0, 0, 0x7f, 0, 0, 0, 5, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 17, 30, 0, 0}));
}

// Every fixed-size function: one byte short refuses and touches nothing;
// exactly enough succeeds and leaves a room of 0.
TEST(PayloadCodec, RoomOneByteShortChangesNothingExactRoomSucceeds) {
    trl_period period{};
    period.type = 1;
    trl_time_range range{};
    std::strcpy(range.name, "r");
    tr_lib_show_msg show{};
    tr_lib_debug_msg dbg{};
    tr_time_range_msg tr{};
    tr_client_info_msg ci{};
    // Each lambda binds its own record, which brings functions with different record types, and
    // one that takes two records, down to the same two arguments.
    tr_period_msg pm{};
    using Call = std::function<int32_t(uint8_t **, uint16_t *)>;
    struct Case {
        const char *what;
        uint16_t size;
        // The success result: the size for every entry but the period record step, which gives 0.
        int32_t ok;
        Call call;
    } cases[] = {
        {"encode lib show", 4, 4, [&](uint8_t **c, uint16_t *r) { return tr_encode_lib_show(c, r, &show); }},
        {"decode lib show", 4, 4, [&](uint8_t **c, uint16_t *r) { return tr_decode_lib_show(c, r, &show); }},
        {"encode lib debug", 8, 8, [&](uint8_t **c, uint16_t *r) { return tr_encode_lib_debug(c, r, &dbg); }},
        {"decode lib debug", 8, 8, [&](uint8_t **c, uint16_t *r) { return tr_decode_lib_debug(c, r, &dbg); }},
        {"encode time range", 49, 49, [&](uint8_t **c, uint16_t *r) { return tr_encode_time_range(c, r, &tr); }},
        {"decode time range", 49, 49, [&](uint8_t **c, uint16_t *r) { return tr_decode_time_range(c, r, &tr); }},
        {"encode client info", 40, 40, [&](uint8_t **c, uint16_t *r) { return tr_encode_client_info(c, r, &ci); }},
        {"decode client info", 40, 40, [&](uint8_t **c, uint16_t *r) { return tr_decode_client_info(c, r, &ci); }},
        {"decode period", 28, 28, [&](uint8_t **c, uint16_t *r) { return tr_decode_period(c, r, &pm); }},
        {"period record", 28, 0,
         [&](uint8_t **c, uint16_t *r) { return trl::detail::tr_encode_period_record(c, r, &period); }},
        {"encode period", 65, 65, [&](uint8_t **c, uint16_t *r) { return tr_encode_period(c, r, &range, &period); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // One byte more than the payload needs, as a guard: a write past the granted room changes
        // buf[size] but stays inside the vector.
        Bytes buf(c.size + 1u, 0xa5);
        uint8_t *cursor = buf.data();
        // For the 28-byte record this offers 27.
        uint16_t room = static_cast<uint16_t>(c.size - 1);
        EXPECT_EQ(c.call(&cursor, &room), -1);
        EXPECT_EQ(cursor, buf.data());
        EXPECT_EQ(room, c.size - 1);
        EXPECT_EQ(buf, Bytes(c.size + 1u, 0xa5)) << "nothing written";

        // The cursor isn't reset: the second call starts at the front only because the refusal
        // left it there.
        room = c.size;
        EXPECT_EQ(c.call(&cursor, &room), c.ok);
        EXPECT_EQ(cursor, buf.data() + c.size);
        EXPECT_EQ(room, 0);
        EXPECT_EQ(buf[c.size], 0xa5) << "nothing past the room";
    }
}

// A refused decode leaves the record as it was.
TEST(PayloadCodec, RefusedDecodeLeavesTheRecord) {
    // 48 bytes is one short of a time range. The input is 0x11 and the record 0x5a, so even a
    // partial copy would be visible.
    Bytes wire(48, 0x11);
    tr_time_range_msg tr;
    std::memset(&tr, 0x5a, sizeof tr);
    uint8_t *cursor = wire.data();
    uint16_t room = 48;
    EXPECT_EQ(tr_decode_time_range(&cursor, &room, &tr), -1);
    // Comparing raw bytes also covers reserved and any padding, which a field-by-field check would
    // miss.
    for (size_t i = 0; i < sizeof tr; ++i) EXPECT_EQ(reinterpret_cast<const uint8_t *>(&tr)[i], 0x5a);
}

}  // namespace
