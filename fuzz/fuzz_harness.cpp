// One input through a parser (or the header decoder followed by the parser
// of its type), checked against a reading of the bytes that is independent of
// the codec: the room is never overrun (the payload sits in a heap block of
// exactly its size, so the address sanitizer sees any overread), each name is
// NUL-terminated inside its field, the cursor and the room move together and
// by exactly what was consumed, and results and callbacks are as expected.
#include "fuzz_harness.h"

#include <cstdlib>
#include <cstring>

#include "trl.h"

namespace trl::fuzz {

// make_corpus spells the same six names in its seed calls, so a name changed here must change
// there too.
const TargetName kTargets[6] = {
    {Target::Header, "header"},         {Target::LibShow, "lib_show"},     {Target::LibDebug, "lib_debug"},
    {Target::ClientInfo, "client_info"}, {Target::TimeRange, "time_range"}, {Target::Period, "period"},
};

namespace {

// Big-endian, so bytes 0, 0, 1, 2 give 258. Each byte is widened to unsigned before the shift,
// because a first byte of 0x80 or more would not fit a signed int after shifting by 24.
uint32_t ref_u32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint16_t ref_u16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// What the callback does, chosen by the input's first byte.
enum class Mode { ReturnZero, ReturnPositive, ReturnNegative, NoCallback };
// -3 differs from the -1 a parser returns for short input, and 5 from 0, so a value passed on from
// the callback can be told from the parser's own result.
constexpr int32_t kPositive = 5, kNegative = -3;

// The call in progress (the fuzzer runs one input at a time).
struct Context {
    const uint8_t *base = nullptr;  // payload start
    // Room before the parser starts; check_call subtracts the bytes consumed from it.
    uint16_t room0 = 0;
    uint8_t **cursor = nullptr;     // the parser's cursor and room, watched from the callback
    uint16_t *room = nullptr;
    const tr_msg_header *header = nullptr;
    tr_client_handler *handler = nullptr;
    int32_t result = 0;             // what the callback returns
    // Doubles as the index of the current record in on_period.
    uint32_t calls = 0;
    const void *first_record = nullptr;
    // First failed check, or null. It points to a string literal, so it stays valid after the
    // payload is freed.
    const char *error = nullptr;
};
// Global because the callback signature carries only the header, the handler and the record, with
// no argument for test state.
Context g;

// Returns from the enclosing function, so it fits only functions that return const char *. An
// error already recorded is kept, since the first failure is the most telling one.
#define FUZZ_CHECK(cond, text)              \
    do {                                    \
        if (!(cond)) {                      \
            if (g.error == nullptr) g.error = (text); \
            return g.error;                 \
        }                                   \
    } while (0)

// Only records the failure. A callback must still return g.result, or the parser would take
// another path than the one being tested.
#define CB_CHECK(cond, text)                              \
    do {                                                  \
        if (!(cond) && g.error == nullptr) g.error = (text); \
    } while (0)

// N comes from the record's array, and the last byte must be NUL whatever the wire holds there.
// The other N - 1 bytes are compared in full, including those after an earlier NUL. A field filled
// with 'n' must therefore arrive with just its last byte replaced.
template <size_t N>
bool name_matches(const char (&name)[N], const uint8_t *wire) {
    return name[N - 1] == '\0' && std::memcmp(name, wire, N - 1) == 0;
}

// Checks common to every callback; `consumed` is where the cursor must stand.
void check_call(const tr_msg_header *header, tr_client_handler *handler, size_t consumed) {
    // Compares addresses, not contents: the parser must hand on the very objects it was given.
    CB_CHECK(header == g.header, "callback got another header");
    CB_CHECK(handler == g.handler, "callback got another handler");
    CB_CHECK(*g.cursor == g.base + consumed, "cursor is not past the bytes decoded");
    CB_CHECK(*g.room == g.room0 - consumed, "room did not move with the cursor");
    ++g.calls;
}

int32_t on_lib_show(const tr_msg_header *h, tr_client_handler *hd, void *record) {
    const auto *m = static_cast<const tr_lib_show_msg *>(record);
    check_call(h, hd, TR_LIB_SHOW_LEN);
    // The reserved word has no bytes on the wire, where the show type comes first, so the parser
    // has to clear it itself.
    CB_CHECK(m->reserved == 0, "lib show: leading word not zeroed");
    CB_CHECK(m->show_type == ref_u32(g.base), "lib show: show type");
    return g.result;
}

int32_t on_lib_debug(const tr_msg_header *h, tr_client_handler *hd, void *record) {
    const auto *m = static_cast<const tr_lib_debug_msg *>(record);
    check_call(h, hd, TR_LIB_DEBUG_LEN);
    CB_CHECK(m->reserved == 0, "lib debug: leading word not zeroed");
    CB_CHECK(m->debug_type == ref_u32(g.base) && m->op == ref_u32(g.base + 4), "lib debug: fields");
    return g.result;
}

int32_t on_client_info(const tr_msg_header *h, tr_client_handler *hd, void *record) {
    const auto *m = static_cast<const tr_client_info_msg *>(record);
    check_call(h, hd, TR_CLIENT_INFO_LEN);
    CB_CHECK(m->reserved == 0, "client info: leading word not zeroed");
    CB_CHECK(name_matches(m->name, g.base), "client info: name not cut inside its field");
    // The name takes the first 32 bytes here, one fewer than in the time range and period
    // payloads.
    CB_CHECK(m->pid == ref_u32(g.base + 32) && m->flags == ref_u32(g.base + 36), "client info: fields");
    return g.result;
}

int32_t on_time_range(const tr_msg_header *h, tr_client_handler *hd, void *record) {
    const auto *m = static_cast<const tr_time_range_msg *>(record);
    check_call(h, hd, TR_TIME_RANGE_LEN);
    CB_CHECK(m->reserved == 0, "time range: leading word not zeroed");
    CB_CHECK(name_matches(m->name, g.base), "time range: name not cut inside its field");
    // The name takes 33 bytes, so the dates start at the odd offsets 33 and 41. Comparing bytes
    // avoids any need for alignment.
    CB_CHECK(std::memcmp(m->start.octet, g.base + 33, 8) == 0 && std::memcmp(m->end.octet, g.base + 41, 8) == 0,
             "time range: dates");
    return g.result;
}

int32_t on_period(const tr_msg_header *h, tr_client_handler *hd, void *record) {
    const auto *m = static_cast<const tr_period_msg *>(record);
    // Must be read before check_call, which increments the counter.
    const uint32_t k = g.calls;
    // The head is a 33-byte name and a 4-byte count, 37 bytes in all. A record is three 4-byte
    // fields and two 8-byte times, 28 bytes, so record 2 starts at 37 + 2 * 28 = 93.
    const uint8_t *rec = g.base + TR_PERIOD_HEAD_LEN + size_t{k} * TR_PERIOD_RECORD_LEN;
    check_call(h, hd, TR_PERIOD_HEAD_LEN + (size_t{k} + 1) * TR_PERIOD_RECORD_LEN);
    if (k == 0) g.first_record = record;
    // All records of one message must arrive in the same object, so a callback that wants to keep
    // one has to copy it.
    CB_CHECK(record == g.first_record, "period: a new record object");
    CB_CHECK(m->reserved == 0, "period: leading word not zeroed");
    CB_CHECK(name_matches(m->name, g.base), "period: name not cut inside its field");
    // With an announced count of 3 the values are 2, 1, 0. They follow the announced count, not
    // the records present, so a list cut after two records ends at 1.
    CB_CHECK(m->following == ref_u32(g.base + 33) - 1 - k, "period: following does not count down");
    CB_CHECK(m->type == ref_u32(rec) && m->weekdays == ref_u32(rec + 4) && m->end_day == ref_u32(rec + 8),
             "period: fields");
    CB_CHECK(std::memcmp(m->start.octet, rec + 12, 8) == 0 && std::memcmp(m->end.octet, rec + 20, 8) == 0,
             "period: times");
    return g.result;
}

// What a parser must return, how many bytes it must consume and how often it must call back.
struct Expect {
    int32_t result;
    size_t consumed;
    uint32_t calls;
};

// The fixed-size parsers: all or nothing, then the result rules.
Expect expect_fixed(uint16_t room, uint16_t size, Mode mode, bool positive_reads_as_zero, int32_t no_callback) {
    // A short payload is refused before anything is consumed or called. The last two parameters
    // hold the differences between parsers: the time range parser turns a positive callback result
    // into 0 and returns 0 without a callback, while the others pass the 5 on and return the
    // payload size.
    if (room < size) return {-1, 0, 0};
    switch (mode) {
    case Mode::NoCallback: return {no_callback, size, 0};
    case Mode::ReturnZero: return {0, size, 1};
    case Mode::ReturnPositive: return {positive_reads_as_zero ? 0 : kPositive, size, 1};
    case Mode::ReturnNegative: return {kNegative, size, 1};
    }
    return {};
}

Expect expect_period(const uint8_t *base, uint16_t room, Mode mode) {
    if (room < TR_PERIOD_HEAD_LEN) return {-1, 0, 0};
    const uint32_t count = ref_u32(base + 33);
    // Tested before the records are counted, because a head that announces none is complete by
    // itself and succeeds.
    if (count == 0) return {0, TR_PERIOD_HEAD_LEN, 0};
    // Only whole records count. A room of 100 gives (100 - 37) / 28 = 2, and the 7 bytes left over
    // stay unconsumed.
    const size_t present = (room - TR_PERIOD_HEAD_LEN) / TR_PERIOD_RECORD_LEN;
    const uint32_t callbacks = mode == Mode::NoCallback ? 0 : 1;
    if (present == 0) return {-1, TR_PERIOD_HEAD_LEN, 0};
    // A negative callback result stops the parser after the first record, however many follow.
    if (mode == Mode::ReturnNegative) return {kNegative, TR_PERIOD_HEAD_LEN + TR_PERIOD_RECORD_LEN, 1};
    // With 3 announced and 2 present, both are delivered and 93 bytes consumed, but the result is
    // -1. Without a callback the same bytes are consumed and no calls are expected. A positive
    // callback result changes nothing.
    const size_t delivered = count <= present ? count : present;
    return {count <= present ? 0 : -1, TR_PERIOD_HEAD_LEN + delivered * TR_PERIOD_RECORD_LEN,
            static_cast<uint32_t>(delivered) * callbacks};
}

// Runs the parser for `target` on the payload at base (room bytes).
const char *check_payload(Target target, uint8_t *base, uint16_t room, Mode mode, const tr_msg_header *header) {
    static tr_client_handler handler;
    tr_msg_parser parser = nullptr;
    tr_msg_callback callback = nullptr;
    Expect want{};
    switch (target) {
    case Target::LibShow:
        parser = tr_parse_lib_show, callback = on_lib_show;
        want = expect_fixed(room, TR_LIB_SHOW_LEN, mode, false, TR_LIB_SHOW_LEN);
        break;
    case Target::LibDebug:
        parser = tr_parse_lib_debug, callback = on_lib_debug;
        want = expect_fixed(room, TR_LIB_DEBUG_LEN, mode, false, TR_LIB_DEBUG_LEN);
        break;
    case Target::ClientInfo:
        parser = tr_parse_client_info, callback = on_client_info;
        want = expect_fixed(room, TR_CLIENT_INFO_LEN, mode, false, TR_CLIENT_INFO_LEN);
        break;
    case Target::TimeRange:
        parser = tr_parse_time_range, callback = on_time_range;
        want = expect_fixed(room, TR_TIME_RANGE_LEN, mode, true, 0);
        break;
    case Target::Period:
        parser = tr_parse_period, callback = on_period;
        want = expect_period(base, room, mode);
        break;
    case Target::Header:
        // run_input sends this target to check_message, so the case only completes the switch.
        return "no parser for the header";
    }
    // The parser moves these copies, leaving base and room unchanged for the comparisons
    // afterwards.
    uint8_t *cursor = base;
    uint16_t left = room;
    g.base = base;
    g.room0 = room;
    g.cursor = &cursor;
    g.room = &left;
    g.header = header;
    g.handler = &handler;
    g.calls = 0;
    g.first_record = nullptr;
    g.result = mode == Mode::ReturnPositive ? kPositive : mode == Mode::ReturnNegative ? kNegative : 0;

    const int32_t r = parser(&cursor, &left, header, &handler, mode == Mode::NoCallback ? nullptr : callback);
    // Callback failures come first because they name the wrong field, where the checks below would
    // only show a wrong total.
    if (g.error != nullptr) return g.error;
    // Must precede the next check, whose cast would turn a negative distance into a huge size.
    FUZZ_CHECK(cursor >= base && cursor <= base + room, "cursor left the room");
    FUZZ_CHECK(static_cast<size_t>(cursor - base) == size_t{room} - left, "cursor and room disagree");
    FUZZ_CHECK(static_cast<size_t>(cursor - base) == want.consumed, "parser consumed an unexpected count");
    FUZZ_CHECK(g.calls == want.calls, "unexpected number of callbacks");
    FUZZ_CHECK(r == want.result, "unexpected parser result");
    return nullptr;
}

// The header decoder, then the payload parser of the decoded type, as the
// transport would run them on one received message.
const char *check_message(uint8_t *base, uint16_t room, Mode mode) {
    // The fill pattern reveals a write: a refused decode must leave the record as it was.
    tr_msg_header header{0xa5a5a5a5, 0xa5a5a5a5, 0xa5a5, 0xa5a5, 0xa5a5a5a5};
    uint8_t *cursor = base;
    uint16_t left = room;
    const int32_t r = tr_decode_header(&cursor, &left, &header);
    if (room < TR_MSG_HEADER_LEN) {
        FUZZ_CHECK(r == -1 && cursor == base && left == room, "short header not refused untouched");
        FUZZ_CHECK(header.word0 == 0xa5a5a5a5 && header.type == 0xa5a5 && header.seq == 0xa5a5a5a5,
                   "refused header decode wrote the record");
        return nullptr;
    }
    FUZZ_CHECK(r == TR_MSG_HEADER_LEN && cursor == base + 16 && left == room - 16, "header not consumed");
    FUZZ_CHECK(header.word0 == ref_u32(base) && header.word1 == ref_u32(base + 4) &&
                   header.type == ref_u16(base + 8) && header.len == ref_u16(base + 10) &&
                   header.seq == ref_u32(base + 12),
               "header fields");
    // Encoding the decoded header must give back the same 16 bytes, which checks the encoder
    // against the input as well.
    uint8_t again[TR_MSG_HEADER_LEN];
    uint8_t *out = again;
    uint16_t out_room = sizeof again;
    FUZZ_CHECK(tr_encode_header(&out, &out_room, &header) == 16 && std::memcmp(again, base, 16) == 0,
               "header does not encode back to its bytes");

    // The payload parser gets the room that is really left, not header.len, so messages whose
    // length field disagrees with their size are tested too.
    switch (header.type) {
    case TR_MSG_BIND_TIME_RANGE:
    case TR_MSG_UNBIND_TIME_RANGE:
    case TR_MSG_TIME_RANGE_UPDATE:
    case TR_MSG_TIME_RANGE_DEL: return check_payload(Target::TimeRange, cursor, left, mode, &header);
    case TR_MSG_CLIENT_INFO: return check_payload(Target::ClientInfo, cursor, left, mode, &header);
    case TR_MSG_PERIOD_UPDATE:
    case TR_MSG_PERIOD_DEL: return check_payload(Target::Period, cursor, left, mode, &header);
    case TR_MSG_LIB_DEBUG: return check_payload(Target::LibDebug, cursor, left, mode, &header);
    case TR_MSG_LIB_SHOW: return check_payload(Target::LibShow, cursor, left, mode, &header);
    default: return nullptr;  // never dispatched
    }
}

}  // namespace

const char *run_input(Target target, const uint8_t *data, size_t size) {
    if (size == 0) return nullptr;
    // The order of Mode fixes the meaning of the first byte: 0 returns zero, 1 positive, 2
    // negative, and 3 passes no callback. The seeds in make_corpus rely on it.
    const Mode mode = static_cast<Mode>(data[0] % 4);
    // The room is the payload's size; the block is exactly that large, so
    // any read past the room is a heap overflow.
    const uint16_t room = static_cast<uint16_t>(size - 1 > UINT16_MAX ? UINT16_MAX : size - 1);
    // malloc(0) may return null, which would look like running out of memory, so an empty payload
    // still gets one byte.
    auto *payload = static_cast<uint8_t *>(std::malloc(room == 0 ? 1 : room));
    if (payload == nullptr) return "out of memory";
    if (room != 0) std::memcpy(payload, data + 1, room);
    uint8_t *base = room == 0 ? payload + 1 : payload;  // an empty room points past the block
    // Clears the error of the previous input, which would otherwise be returned for this one.
    g = Context{};
    static const tr_msg_header kHeader{0, 0, 0, 0, 1};
    const char *error = target == Target::Header ? check_message(base, room, mode)
                                                 : check_payload(target, base, room, mode, &kHeader);
    std::free(payload);
    return error;
}

}  // namespace trl::fuzz
