// Encoders of the message header and of every payload. Each checks the room
// against its full size first and then writes straight into the caller's
// buffer, so a refused call writes and moves nothing. No allocation, no state.
#include <cstring>

#include "base/be.h"
#include "codec/tr_codec_layout.h"
#include "trl/records.h"
#include "trl/codec.h"

using namespace trl::detail;

namespace trl::detail {

int32_t tr_encode_period_record(uint8_t **cursor, uint16_t *room, const trl_period *period) {
    if (*room < TR_PERIOD_RECORD_LEN) return -1;
    uint8_t *p = *cursor;
    put_u32(p + kPrType, period->type);
    put_u32(p + kPrWeekdays, period->weekdays);
    put_u32(p + kPrEndDay, period->end_day);
    std::memcpy(p + kPrStart, period->start.octet, 8);
    std::memcpy(p + kPrEnd, period->end.octet, 8);
    advance(cursor, room, TR_PERIOD_RECORD_LEN);
    return 0;
}

}  // namespace trl::detail

extern "C" {

int32_t tr_encode_header(uint8_t **cursor, uint16_t *room, const tr_msg_header *header) {
    if (*room < TR_MSG_HEADER_LEN) return -1;
    uint8_t *p = *cursor;
    put_u32(p + kHdrWord0, header->word0);
    put_u32(p + kHdrWord1, header->word1);
    put_u16(p + kHdrType, header->type);
    put_u16(p + kHdrLen, header->len);
    put_u32(p + kHdrSeq, header->seq);
    return advance(cursor, room, TR_MSG_HEADER_LEN);
}

int32_t tr_encode_lib_show(uint8_t **cursor, uint16_t *room, const tr_lib_show_msg *msg) {
    if (*room < TR_LIB_SHOW_LEN) return -1;
    put_u32(*cursor, msg->show_type);
    return advance(cursor, room, TR_LIB_SHOW_LEN);
}

int32_t tr_encode_lib_debug(uint8_t **cursor, uint16_t *room, const tr_lib_debug_msg *msg) {
    if (*room < TR_LIB_DEBUG_LEN) return -1;
    put_u32(*cursor, msg->debug_type);
    put_u32(*cursor + 4, msg->op);
    return advance(cursor, room, TR_LIB_DEBUG_LEN);
}

// The whole name field goes out as it is, bytes after its NUL included.
int32_t tr_encode_time_range(uint8_t **cursor, uint16_t *room, const tr_time_range_msg *msg) {
    if (*room < TR_TIME_RANGE_LEN) return -1;
    uint8_t *p = *cursor;
    std::memcpy(p + kTrName, msg->name, TRL_NAME_SIZE);
    std::memcpy(p + kTrStart, msg->start.octet, 8);
    std::memcpy(p + kTrEnd, msg->end.octet, 8);
    return advance(cursor, room, TR_TIME_RANGE_LEN);
}

int32_t tr_encode_client_info(uint8_t **cursor, uint16_t *room, const tr_client_info_msg *msg) {
    if (*room < TR_CLIENT_INFO_LEN) return -1;
    uint8_t *p = *cursor;
    std::memcpy(p + kCiName, msg->name, TRL_CLIENT_NAME_SIZE);
    put_u32(p + kCiPid, msg->pid);
    put_u32(p + kCiFlags, msg->flags);
    return advance(cursor, room, TR_CLIENT_INFO_LEN);
}

// One period with its time range's name and a count of 1.
int32_t tr_encode_period(uint8_t **cursor, uint16_t *room, const trl_time_range *time_range,
                         const trl_period *period) {
    if (*room < TR_PERIOD_ONE_LEN) return -1;
    uint8_t *p = *cursor;
    std::memcpy(p + kPpName, time_range->name, TRL_NAME_SIZE);
    put_u32(p + kPpCount, 1);
    advance(cursor, room, TR_PERIOD_HEAD_LEN);
    tr_encode_period_record(cursor, room, period);  // fits: checked above
    return TR_PERIOD_ONE_LEN;
}

// All periods of a time range, newest first. A list that does not fit is cut
// at the first record that no longer fits; the count still announces
// period_count, so the reader sees that records are missing.
int32_t tr_encode_tr_periods(uint8_t **cursor, uint16_t *room, const trl_time_range *time_range) {
    if (*room < TR_PERIODS_MIN_ROOM) return -1;
    uint8_t *p = *cursor;
    std::memcpy(p + kPpName, time_range->name, TRL_NAME_SIZE);
    put_u32(p + kPpCount, static_cast<uint32_t>(time_range->period_count));
    int32_t written = advance(cursor, room, TR_PERIOD_HEAD_LEN);
    for (const trl_period *period = time_range->periods; period != nullptr; period = period->next) {
        if (tr_encode_period_record(cursor, room, period) != 0) break;
        written += TR_PERIOD_RECORD_LEN;
    }
    return written;
}

}  // extern "C"
