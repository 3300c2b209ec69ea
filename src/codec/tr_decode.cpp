// Decoders of the message header and of every fixed-size payload. The bytes
// come from another process and are untrusted; every decoder and parser keeps
// these invariants:
//   1. Nothing is read outside [*cursor, *cursor + *room): each call compares
//      the room with its full size before it reads a byte.
//   2. A refused call (-1) reads, writes and moves nothing, record included.
//   3. A successful call moves the cursor forward and lowers the room by
//      exactly the bytes it read, so cursor + room never changes.
//   4. A decoded name is NUL-terminated inside its own field, whatever the
//      field held.
//   5. Field values are carried, never trusted as sizes or indexes; the one
//      count on the wire (period payloads) only bounds a loop that also stops
//      when the room runs out, so no input can make a parser loop for long.
#include <cstring>

#include "base/be.h"
#include "codec/tr_codec_layout.h"
#include "trl/records.h"
#include "trl/codec.h"

using namespace trl::detail;

namespace {

// Copies a whole name field and ends it inside the field.
template <size_t N>
inline void get_name(char (&name)[N], const uint8_t *p) {
    std::memcpy(name, p, N);
    name[N - 1] = '\0';
}

}  // namespace

extern "C" {

// type, len and seq are carried as they are: checking them is the transport's job.
int32_t tr_decode_header(uint8_t **cursor, uint16_t *room, tr_msg_header *header) {
    if (*room < TR_MSG_HEADER_LEN) return -1;
    const uint8_t *p = *cursor;
    header->word0 = get_u32(p + kHdrWord0);
    header->word1 = get_u32(p + kHdrWord1);
    header->type = get_u16(p + kHdrType);
    header->len = get_u16(p + kHdrLen);
    header->seq = get_u32(p + kHdrSeq);
    return advance(cursor, room, TR_MSG_HEADER_LEN);
}

int32_t tr_decode_lib_show(uint8_t **cursor, uint16_t *room, tr_lib_show_msg *msg) {
    if (*room < TR_LIB_SHOW_LEN) return -1;
    msg->show_type = get_u32(*cursor);
    return advance(cursor, room, TR_LIB_SHOW_LEN);
}

int32_t tr_decode_lib_debug(uint8_t **cursor, uint16_t *room, tr_lib_debug_msg *msg) {
    if (*room < TR_LIB_DEBUG_LEN) return -1;
    msg->debug_type = get_u32(*cursor);
    msg->op = get_u32(*cursor + 4);
    return advance(cursor, room, TR_LIB_DEBUG_LEN);
}

int32_t tr_decode_time_range(uint8_t **cursor, uint16_t *room, tr_time_range_msg *msg) {
    if (*room < TR_TIME_RANGE_LEN) return -1;
    const uint8_t *p = *cursor;
    get_name(msg->name, p + kTrName);
    std::memcpy(msg->start.octet, p + kTrStart, 8);
    std::memcpy(msg->end.octet, p + kTrEnd, 8);
    return advance(cursor, room, TR_TIME_RANGE_LEN);
}

int32_t tr_decode_client_info(uint8_t **cursor, uint16_t *room, tr_client_info_msg *msg) {
    if (*room < TR_CLIENT_INFO_LEN) return -1;
    const uint8_t *p = *cursor;
    get_name(msg->name, p + kCiName);
    msg->pid = get_u32(p + kCiPid);
    msg->flags = get_u32(p + kCiFlags);
    return advance(cursor, room, TR_CLIENT_INFO_LEN);
}

// One period record; name and following belong to the caller.
int32_t tr_decode_period(uint8_t **cursor, uint16_t *room, tr_period_msg *msg) {
    if (*room < TR_PERIOD_RECORD_LEN) return -1;
    const uint8_t *p = *cursor;
    msg->type = get_u32(p + kPrType);
    msg->weekdays = get_u32(p + kPrWeekdays);
    msg->end_day = get_u32(p + kPrEndDay);
    std::memcpy(msg->start.octet, p + kPrStart, 8);
    std::memcpy(msg->end.octet, p + kPrEnd, 8);
    return advance(cursor, room, TR_PERIOD_RECORD_LEN);
}

}  // extern "C"

namespace trl::detail {

// The period head is read by the period parser; it shares the name rule.
int32_t decode_period_head(uint8_t **cursor, uint16_t *room, tr_period_msg *msg, uint32_t *count) {
    if (*room < TR_PERIOD_HEAD_LEN) return -1;
    const uint8_t *p = *cursor;
    get_name(msg->name, p + kPpName);
    *count = get_u32(p + kPpCount);
    return advance(cursor, room, TR_PERIOD_HEAD_LEN);
}

}  // namespace trl::detail
