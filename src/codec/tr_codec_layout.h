// Wire layout of the header and the payloads: field offsets and sizes in one
// place, checked against the public size constants and the in-memory records.
// Also declares the period-record step shared by the two period encoders.
#ifndef TRL_CODEC_TR_CODEC_LAYOUT_H
#define TRL_CODEC_TR_CODEC_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "trl/records.h"

namespace trl::detail {

// Header: word0, word1, type, len, seq.
constexpr size_t kHdrWord0 = 0, kHdrWord1 = 4, kHdrType = 8, kHdrLen = 10, kHdrSeq = 12;
static_assert(kHdrSeq + 4 == TR_MSG_HEADER_LEN, "header is 16 bytes");
static_assert(TR_MSG_MAX_LEN - TR_MSG_HEADER_LEN == 4080, "largest payload");
static_assert(TR_MSG_MAX_LEN <= UINT16_MAX, "a whole message fits the 16-bit room");

// Lib show: show type. Lib debug: debug type, operation.
static_assert(TR_LIB_SHOW_LEN == 4 && TR_LIB_DEBUG_LEN == 8);

// Time range: name, start, end.
constexpr size_t kTrName = 0, kTrStart = kTrName + TRL_NAME_SIZE, kTrEnd = kTrStart + 8;
static_assert(kTrEnd + 8 == TR_TIME_RANGE_LEN, "time-range payload is 49 bytes");

// Client info: name, pid, flags.
constexpr size_t kCiName = 0, kCiPid = kCiName + TRL_CLIENT_NAME_SIZE, kCiFlags = kCiPid + 4;
static_assert(kCiFlags + 4 == TR_CLIENT_INFO_LEN, "client-info payload is 40 bytes");

// Period record: type, weekdays, end_day, start, end.
constexpr size_t kPrType = 0, kPrWeekdays = 4, kPrEndDay = 8, kPrStart = 12, kPrEnd = 20;
static_assert(kPrEnd + 8 == TR_PERIOD_RECORD_LEN, "period record is 28 bytes");

// Period payload: name, count, then the records.
constexpr size_t kPpName = 0, kPpCount = kPpName + TRL_NAME_SIZE;
static_assert(kPpCount + 4 == TR_PERIOD_HEAD_LEN, "period head is 37 bytes");
static_assert(TR_PERIOD_HEAD_LEN + TR_PERIOD_RECORD_LEN == TR_PERIOD_ONE_LEN, "one-period payload is 65 bytes");
static_assert(TR_PERIOD_HEAD_LEN + TRL_PERIOD_MAX * TR_PERIOD_RECORD_LEN <= TR_MSG_MAX_LEN - TR_MSG_HEADER_LEN,
              "a full period list fits one message");

// The in-memory records: a leading word that is not on the wire, then the
// fields in wire order. Names and date-times are byte arrays copied as they are.
static_assert(sizeof(trl_mibtime) == 8 && alignof(trl_mibtime) == 1);
static_assert(std::is_trivial_v<tr_msg_header> && sizeof(tr_msg_header) == 16);
static_assert(offsetof(tr_lib_show_msg, show_type) == 4);
static_assert(offsetof(tr_lib_debug_msg, debug_type) == 4 && offsetof(tr_lib_debug_msg, op) == 8);
static_assert(offsetof(tr_time_range_msg, name) == 4 && sizeof(tr_time_range_msg::name) == TRL_NAME_SIZE);
static_assert(offsetof(tr_time_range_msg, start) == 4 + TRL_NAME_SIZE);
static_assert(offsetof(tr_time_range_msg, end) == offsetof(tr_time_range_msg, start) + 8);
static_assert(offsetof(tr_client_info_msg, name) == 4 && sizeof(tr_client_info_msg::name) == TRL_CLIENT_NAME_SIZE);
static_assert(offsetof(tr_client_info_msg, pid) == 4 + TRL_CLIENT_NAME_SIZE);
static_assert(offsetof(tr_client_info_msg, flags) == offsetof(tr_client_info_msg, pid) + 4);
static_assert(offsetof(tr_period_msg, name) == 4 && sizeof(tr_period_msg::name) == TRL_NAME_SIZE);
static_assert(offsetof(tr_period_msg, following) > offsetof(tr_period_msg, name));
static_assert(offsetof(tr_period_msg, end) == offsetof(tr_period_msg, start) + 8);
static_assert(sizeof(trl_time_range::name) == TRL_NAME_SIZE);
static_assert(std::is_same_v<decltype(trl_time_range::period_count), int32_t>);

// Moves the cursor and lowers the room past n bytes just written or read.
inline int32_t advance(uint8_t **cursor, uint16_t *room, uint16_t n) {
    *cursor += n;
    *room = static_cast<uint16_t>(*room - n);
    return n;
}

// Writes one 28-byte period record; 0 on success (not the byte count), -1
// without writing when the room is below 28.
int32_t tr_encode_period_record(uint8_t **cursor, uint16_t *room, const trl_period *period);

// Reads the 37-byte head of a period payload (name, announced count);
// 37, or -1 without reading when the room is below 37.
int32_t decode_period_head(uint8_t **cursor, uint16_t *room, tr_period_msg *msg, uint32_t *count);

}  // namespace trl::detail

#endif  // TRL_CODEC_TR_CODEC_LAYOUT_H
