// The fixed-size parsers: what reaches the callback, and what each returns
// for a failed decode, a missing callback and the callback's own results.
#include "trl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// What the callback last received. The header and handler are kept as pointers so that tests can
// check identity, and the record as raw bytes so that one type serves all the parsers.
struct Call {
    int count = 0;
    const tr_msg_header *header = nullptr;
    tr_client_handler *handler = nullptr;
    // Must be at least as large as the biggest record type, because remember copies sizeof(Record)
    // bytes into it unchecked.
    uint8_t record[64] = {};
};
Call g_call;
int32_t g_result = 0;

// One instance per record type, so the copy has the right size. It copies during the call, so no
// test depends on the record pointer staying valid after the parser returns.
template <typename Record>
int32_t remember(const tr_msg_header *header, tr_client_handler *handler, void *record) {
    ++g_call.count;
    g_call.header = header;
    g_call.handler = handler;
    std::memcpy(g_call.record, record, sizeof(Record));
    return g_result;
}

struct Parser {
    const char *what;
    tr_msg_parser parse;
    tr_msg_callback callback;
    uint16_t size;
    // Result of a successful decode with a null callback: the payload size, except for time range,
    // which gives 0.
    int32_t without_callback;
    // When true, a callback result of 5 comes back as 0, while -3 still comes back as -3.
    bool positive_reads_as_zero;
};

// Tests below pick entries 1 and 2 by position, so keep the order.
const Parser kParsers[] = {
    {"lib show", tr_parse_lib_show, remember<tr_lib_show_msg>, 4, 4, false},
    {"lib debug", tr_parse_lib_debug, remember<tr_lib_debug_msg>, 8, 8, false},
    {"client info", tr_parse_client_info, remember<tr_client_info_msg>, 40, 40, false},
    {"time range", tr_parse_time_range, remember<tr_time_range_msg>, 49, 0, true},
};

tr_client_handler g_handler_object;

struct Parsers : ::testing::Test {
    void SetUp() override {
        g_call = Call{};
        g_result = 0;
    }
    tr_msg_header header{0, 0, 0, 0, 7};
    tr_client_handler *handler = &g_handler_object;
    // Takes room by value and records what the parser did to it in left, and how far the cursor
    // moved in consumed.
    int32_t run(const Parser &p, Bytes &wire, uint16_t room, tr_msg_callback cb) {
        uint8_t *cursor = wire.data();
        int32_t r = p.parse(&cursor, &room, &header, handler, cb);
        consumed = cursor - wire.data();
        left = room;
        return r;
    }
    long consumed = 0;
    uint16_t left = 0;
};

TEST_F(Parsers, CallbackResultRules) {
    for (const Parser &p : kParsers) {
        for (int32_t result : {5, 1, 0, -3}) {
            SCOPED_TRACE(std::string(p.what) + " callback " + std::to_string(result));
            // The framework runs SetUp once per test, not per loop pass; without this call the
            // count would climb past 1 on the second pass.
            SetUp();
            g_result = result;
            Bytes wire(p.size, 0);
            int32_t expected = result > 0 && p.positive_reads_as_zero ? 0 : result;
            EXPECT_EQ(run(p, wire, p.size, p.callback), expected);
            EXPECT_EQ(g_call.count, 1);
            EXPECT_EQ(g_call.header, &header);
            EXPECT_EQ(g_call.handler, handler) << "handler passed through untouched";
            EXPECT_EQ(consumed, p.size);
            EXPECT_EQ(left, 0);
        }
    }
}

TEST_F(Parsers, WithoutCallback) {
    for (const Parser &p : kParsers) {
        SCOPED_TRACE(p.what);
        Bytes wire(p.size, 0);
        // The payload is still consumed in full, so a missing callback doesn't skip the decode.
        EXPECT_EQ(run(p, wire, p.size, nullptr), p.without_callback);
        EXPECT_EQ(consumed, p.size);
    }
}

TEST_F(Parsers, ShortPayloadFailsWithoutCallback) {
    for (const Parser &p : kParsers) {
        // Both variants must give -1: a failed decode is reported before the callback matters,
        // even for time range, whose result without a callback is 0.
        for (tr_msg_callback cb : {p.callback, static_cast<tr_msg_callback>(nullptr)}) {
            SCOPED_TRACE(p.what);
            // A positive result here means that -1 can't have come from the callback.
            g_result = 5;
            Bytes wire(p.size, 0);
            EXPECT_EQ(run(p, wire, static_cast<uint16_t>(p.size - 1), cb), -1);
            EXPECT_EQ(g_call.count, 0);
            EXPECT_EQ(consumed, 0);
            EXPECT_EQ(left, p.size - 1);
        }
    }
}

// The parser's record starts zeroed: the leading word, which is not on the
// wire, reaches the callback as 0.
TEST_F(Parsers, CallbackSeesTheDecodedFieldsOfAZeroedRecord) {
    // The name takes the first 32 bytes, then come pid and flags, four bytes each with the low
    // byte last. Offset 35 is therefore pid's low byte, 0x2a = 42, and offset 39 is that of flags.
    Bytes ci(40, 0);
    std::memcpy(ci.data(), "tool", 4);
    ci[35] = 0x2a;
    ci[39] = 1;
    ASSERT_EQ(run(kParsers[2], ci, 40, kParsers[2].callback), 0);
    tr_client_info_msg got;
    std::memcpy(&got, g_call.record, sizeof got);
    EXPECT_EQ(got.reserved, 0u);
    EXPECT_STREQ(got.name, "tool");
    EXPECT_EQ(got.pid, 42u);
    EXPECT_EQ(got.flags, 1u);

    // Bytes 0, 0, 1, 0 read big-endian are 0x00000100 = 256; the opposite order would give 65536.
    Bytes dbg{0, 0, 0, 1, 0, 0, 1, 0};
    ASSERT_EQ(run(kParsers[1], dbg, 8, kParsers[1].callback), 0);
    tr_lib_debug_msg d;
    std::memcpy(&d, g_call.record, sizeof d);
    EXPECT_EQ(d.reserved, 0u);
    EXPECT_EQ(d.debug_type, 1u);
    EXPECT_EQ(d.op, 256u);
}

}  // namespace
