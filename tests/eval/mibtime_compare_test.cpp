// The 8-byte date-time comparison: it must order exactly as an unsigned
// byte-wise comparison does, on either host byte order, for bytes of every
// value (0x80 and above included) and whichever byte differs first.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "base/be.h"
#include "base/trl_mibtime.h"

namespace {

using trl::detail::mibtime_cmp;
using trl::detail::mibtime_key;

int sign(int v) { return (v > 0) - (v < 0); }

trl_mibtime from(const std::array<uint8_t, 8> &b) {
    trl_mibtime v;
    std::memcpy(v.octet, b.data(), 8);
    return v;
}

TEST(MibTimeCompare, KeyIsTheBytesInOrderOnAnyHost) {
    const trl_mibtime counting = from({1, 2, 3, 4, 5, 6, 7, 8});
    const trl_mibtime high_ends = from({0xff, 0, 0, 0, 0, 0, 0, 0x80});
    EXPECT_EQ(mibtime_key(&counting), 0x0102030405060708ull);
    EXPECT_EQ(mibtime_key(&high_ends), 0xff00000000000080ull);
    const uint8_t raw[8] = {0x80, 0x7f, 0xfe, 0x01, 0x00, 0xff, 0x10, 0x01};
    EXPECT_EQ(trl::detail::get_u64(raw), 0x807ffe0100ff1001ull);
}

// For each position, pairs that differ first there, with the byte values that
// trip a signed or wrongly ordered comparison; both orders of each pair.
TEST(MibTimeCompare, OrdersAsUnsignedBytesAtEveryFirstDifference) {
    const std::array<std::array<uint8_t, 2>, 6> steps = {{{0x00, 0x01}, {0x7f, 0x80}, {0x80, 0x81},
                                                          {0x00, 0xff}, {0xfe, 0xff}, {0x01, 0x80}}};
    // A base whose later bytes would reverse the answer if they were looked at
    // before the first difference.
    const std::array<uint8_t, 8> base = {0x07, 0xea, 0x0c, 0x17, 0x0c, 0x00, 0x00, 0x00};
    for (int pos = 0; pos < 8; ++pos) {
        for (const auto &step : steps) {
            std::array<uint8_t, 8> lo = base, hi = base;
            lo[pos] = step[0];
            hi[pos] = step[1];
            for (int later = pos + 1; later < 8; ++later) {
                lo[later] = 0xff;
                hi[later] = 0x00;
            }
            const trl_mibtime a = from(lo), b = from(hi);
            SCOPED_TRACE(testing::Message() << "position " << pos << ", " << int(step[0]) << " vs " << int(step[1]));
            EXPECT_LT(mibtime_cmp(&a, &b), 0);
            EXPECT_GT(mibtime_cmp(&b, &a), 0);
            EXPECT_EQ(sign(mibtime_cmp(&a, &b)), sign(std::memcmp(a.octet, b.octet, 8)));
            EXPECT_EQ(mibtime_cmp(&a, &a), 0);
        }
    }
}

TEST(MibTimeCompare, AgreesWithMemcmpOnMixedValues) {
    const std::array<std::array<uint8_t, 8>, 8> values = {{
        {0x07, 0x6c, 0x01, 0x0f, 0x08, 0x00, 0x00, 0x00},  // 15 January 1900, 08:00
        {0x07, 0x6b, 0x0c, 0x1f, 0x17, 0x3b, 0x00, 0x00},  // the last minute of 1899
        {0x00, 0x00, 0x00, 0x00, 0x17, 0x3b, 0x00, 0x00},  // a time of day
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
        {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80},
    }};
    for (const auto &x : values)
        for (const auto &y : values) {
            const trl_mibtime a = from(x), b = from(y);
            EXPECT_EQ(sign(mibtime_cmp(&a, &b)), sign(std::memcmp(x.data(), y.data(), 8)));
        }
}

// Values copied from wire payloads may lie at any byte address.
TEST(MibTimeCompare, ReadsValuesAtOddAddresses) {
    alignas(8) uint8_t raw[17] = {};
    const uint8_t later[8] = {0x07, 0xea, 0x0c, 0x17, 0x0c, 0x01, 0x00, 0x00};
    const uint8_t earlier[8] = {0x07, 0xea, 0x0c, 0x17, 0x0c, 0x00, 0x3b, 0x09};
    std::memcpy(raw + 1, later, 8);
    std::memcpy(raw + 9, earlier, 8);
    const auto *a = reinterpret_cast<const trl_mibtime *>(raw + 1);
    const auto *b = reinterpret_cast<const trl_mibtime *>(raw + 9);
    EXPECT_GT(mibtime_cmp(a, b), 0);
    EXPECT_EQ(mibtime_key(a), 0x07ea0c170c010000ull);
}

}  // namespace
