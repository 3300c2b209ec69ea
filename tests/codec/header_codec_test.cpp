// Message header: its 16 wire bytes, field order, byte order and the room rule.
#include "trl.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#if defined(__s390x__)
// The expected wire arrays are spelled out byte by byte, so they hold on any host. A codec that
// swaps unconditionally passes on a little-endian machine and fails here, which only works if this
// build really is big-endian.
static_assert(__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__, "the cross build runs the suite big-endian");
#endif

namespace {

using Bytes = std::array<uint8_t, TR_MSG_HEADER_LEN>;

// The second case numbers the wire bytes 1 to 16, so a misplaced field or byte shows at its
// offset: type 0x090a has to land as 9, 10 at offsets 8 and 9. The third sets the top bits.
TEST(HeaderCodec, EncodesTheFieldsBigEndianInWireOrder) {
    struct Case {
        tr_msg_header header;
        Bytes wire;
    } cases[] = {
        {{0, 0, 8, 20, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x08, 0x00, 0x14, 0x00, 0x00, 0x00, 0x01}},
        {{0x01020304, 0x05060708, 0x090a, 0x0b0c, 0x0d0e0f10},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {{0xffffffff, 0x80000000, 0xffff, 0x1000, 0xfedcba98},
         {0xff, 0xff, 0xff, 0xff, 0x80, 0, 0, 0, 0xff, 0xff, 0x10, 0x00, 0xfe, 0xdc, 0xba, 0x98}},
    };
    for (const Case &c : cases) {
        Bytes buf{};
        uint8_t *cursor = buf.data();
        uint16_t room = TR_MSG_HEADER_LEN;
        ASSERT_EQ(tr_encode_header(&cursor, &room, &c.header), 16);
        EXPECT_EQ(buf, c.wire);
        EXPECT_EQ(cursor, buf.data() + 16);
        EXPECT_EQ(room, 0);

        // Decoding starts from the expected bytes, not from buf, so the same mistake in encoder
        // and decoder can't cancel out. The copy is needed because c is const and the cursor is
        // not.
        Bytes wire = c.wire;
        tr_msg_header back{};
        cursor = wire.data();
        room = TR_MSG_HEADER_LEN;
        ASSERT_EQ(tr_decode_header(&cursor, &room, &back), 16);
        EXPECT_EQ(back.word0, c.header.word0);
        EXPECT_EQ(back.word1, c.header.word1);
        EXPECT_EQ(back.type, c.header.type);
        EXPECT_EQ(back.len, c.header.len);
        EXPECT_EQ(back.seq, c.header.seq);
        EXPECT_EQ(cursor, wire.data() + 16);
        EXPECT_EQ(room, 0);
    }
}

TEST(HeaderCodec, RoomOfFifteenChangesNothing) {
    // The array has 20 bytes although room says 15, so a stray write stays inside it and shows
    // against the 0xaa fill.
    std::array<uint8_t, 20> buf;
    buf.fill(0xaa);
    const tr_msg_header header{1, 2, 3, 4, 5};
    uint8_t *cursor = buf.data();
    uint16_t room = 15;
    EXPECT_EQ(tr_encode_header(&cursor, &room, &header), -1);
    EXPECT_EQ(cursor, buf.data());
    EXPECT_EQ(room, 15);
    for (uint8_t b : buf) EXPECT_EQ(b, 0xaa);

    // The cursor and room carry over from the refused encode, and the nines reveal any field
    // filled before the refusal.
    tr_msg_header out{9, 9, 9, 9, 9};
    EXPECT_EQ(tr_decode_header(&cursor, &room, &out), -1);
    EXPECT_EQ(cursor, buf.data());
    EXPECT_EQ(room, 15);
    EXPECT_EQ(out.word0, 9u);
    EXPECT_EQ(out.seq, 9u);

    // With 16-bit arithmetic, 0 - 16 would wrap to 65520 and look like plenty of room.
    room = 0;
    EXPECT_EQ(tr_decode_header(&cursor, &room, &out), -1);
    EXPECT_EQ(room, 0);
}

TEST(HeaderCodec, ChainsThroughOneCursorAndRoom) {
    std::array<uint8_t, 40> buf{};
    uint8_t *cursor = buf.data();
    uint16_t room = 40;
    const tr_msg_header a{0, 0, 1, 16, 1}, b{0, 0, 2, 16, 2};
    ASSERT_EQ(tr_encode_header(&cursor, &room, &a), 16);
    ASSERT_EQ(tr_encode_header(&cursor, &room, &b), 16);
    // 40 - 16 - 16 leaves 8, too little for a third header, so the cursor has to stay at 32.
    EXPECT_EQ(room, 8);
    EXPECT_EQ(tr_encode_header(&cursor, &room, &a), -1);
    EXPECT_EQ(cursor, buf.data() + 32);
    // The second header starts at 16; its offsets 9 and 15 are the low bytes of type and seq, both
    // 2.
    EXPECT_EQ(buf[16 + 9], 2);
    EXPECT_EQ(buf[16 + 15], 2);
}

// Rejecting a bad type or length is the transport's job, not the decoder's.
TEST(HeaderCodec, DecodesOutOfRangeTypeAndLengthWithoutComplaint) {
    // Offsets 8 to 11 hold type 9 and length 5, a length below the header's own 16 bytes.
    Bytes wire{0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x09, 0x00, 0x05, 0, 0, 0, 0};
    uint8_t *cursor = wire.data();
    uint16_t room = 16;
    tr_msg_header h{};
    ASSERT_EQ(tr_decode_header(&cursor, &room, &h), 16);
    EXPECT_EQ(h.type, 9);
    EXPECT_EQ(h.len, 5);
    EXPECT_EQ(h.seq, 0u);
}

}  // namespace
