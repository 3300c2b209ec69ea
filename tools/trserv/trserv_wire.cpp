// Framing of the server's messages with the library's exported codec.
#include "trserv_wire.h"

#include <cstring>

#include "frame_seq.h"
#include "tool_name_rule.h"

namespace trl::tools {
namespace {

using common::next_seq;

// `at` is this function's own copy, so a cursor moved by the codec does not move the caller's
// pointer. Room is exactly one header, and any other encoded length counts as failure.
bool encode_header(uint8_t *at, uint16_t type, uint16_t len, uint32_t seq) {
    tr_msg_header header{};
    header.type = type;
    header.len = len;
    header.seq = seq;
    uint16_t room = TR_MSG_HEADER_LEN;
    return tr_encode_header(&at, &room, &header) == TR_MSG_HEADER_LEN;
}

}  // namespace

// `len` counts header and payload together. The header gets sequence number 0 as a placeholder,
// which queue_for() replaces in each copy. The frame is recorded before the bytes are appended, so
// its offset is the old size: after a first message of 40 bytes the second starts at 40.
bool MessagePlan::keep(uint16_t type, uint8_t *message, uint16_t len) {
    if (!encode_header(message, type, len, 0)) return false;
    frames_.push_back({bytes_.size(), type, len});
    bytes_.insert(bytes_.end(), message, message + len);
    return true;
}

void MessagePlan::queue_for(std::vector<uint8_t> &out, uint32_t &seq) const {
    // `out` may already hold queued messages, so frame offsets count from its old end: with 100
    // bytes queued, a frame at offset 40 has its header at 140. data() is read only after the
    // insert, which may move the buffer.
    const std::size_t base = out.size();
    out.insert(out.end(), bytes_.begin(), bytes_.end());
    for (const Frame &f : frames_) encode_header(out.data() + base + f.offset, f.type, f.len, next_seq(seq));
}

bool plan_time_range_update(MessagePlan &plan, const ScheduleRange &range) {
    tr_time_range_msg msg{};
    fill_name_field(msg.name, range.name);
    msg.start = range.start;
    msg.end = range.end;
    return plan.add(TR_MSG_TIME_RANGE_UPDATE, [&](uint8_t **c, uint16_t *r) { return tr_encode_time_range(c, r, &msg); });
}

bool plan_closed_window(MessagePlan &plan, const std::string &name) {
    tr_time_range_msg msg{};
    fill_name_field(msg.name, name);
    std::memset(msg.start.octet, 0xFF, sizeof msg.start.octet);   // every moment is below the start
    return plan.add(TR_MSG_TIME_RANGE_UPDATE, [&](uint8_t **c, uint16_t *r) { return tr_encode_time_range(c, r, &msg); });
}

bool plan_time_range_del(MessagePlan &plan, const std::string &name) {
    tr_time_range_msg msg{};
    fill_name_field(msg.name, name);
    return plan.add(TR_MSG_TIME_RANGE_DEL, [&](uint8_t **c, uint16_t *r) { return tr_encode_time_range(c, r, &msg); });
}

bool plan_periods(MessagePlan &plan, uint16_t type, const std::string &name, const SchedulePeriod *first,
                  std::size_t n) {
    // No periods is a success that adds no message, so a true result does not mean the plan grew.
    if (n == 0) return true;
    // `list` below has kMaxPeriods slots, so a longer run must be turned away before the copy.
    if (n > static_cast<std::size_t>(kMaxPeriods)) return false;
    // The encoder walks a store record; build a throw-away one over the list.
    trl_time_range range{};
    fill_name_field(range.name, name);
    trl_period list[kMaxPeriods] = {};
    for (std::size_t i = 0; i < n; ++i) {
        list[i] = to_trl_period(first[i]);
        // The records are chained in order, the last one ending in null: for n = 3, 0 leads to 1
        // and 1 to 2. The links point into the local array, which is enough because add() runs the
        // encoder before returning.
        list[i].next = i + 1 < n ? &list[i + 1] : nullptr;
    }
    range.periods = list;
    range.period_count = static_cast<int32_t>(n);
    const int32_t want = TR_PERIOD_HEAD_LEN + TR_PERIOD_RECORD_LEN * range.period_count;
    return plan.add(type, [&](uint8_t **c, uint16_t *r) {
        const int32_t got = tr_encode_tr_periods(c, r, &range);
        // The -1 makes add() return false before anything is kept, so the plan stays as it was.
        return got == want ? got : -1;   // a cut list would announce more than it holds
    });
}

bool plan_lib_debug(MessagePlan &plan, uint32_t debug_type, uint32_t op) {
    tr_lib_debug_msg msg{};
    msg.debug_type = debug_type;
    msg.op = op;
    return plan.add(TR_MSG_LIB_DEBUG, [&](uint8_t **c, uint16_t *r) { return tr_encode_lib_debug(c, r, &msg); });
}

bool plan_lib_show(MessagePlan &plan, uint32_t show_type) {
    tr_lib_show_msg msg{};
    msg.show_type = show_type;
    return plan.add(TR_MSG_LIB_SHOW, [&](uint8_t **c, uint16_t *r) { return tr_encode_lib_show(c, r, &msg); });
}

// `msg` is cleared first, so a payload of the wrong length leaves an empty record, not the
// caller's old values. The length is tested before the decoder runs, and the decoder must also
// report the full record length.
bool read_time_range(uint8_t *payload, uint16_t len, tr_time_range_msg &msg) {
    msg = tr_time_range_msg{};
    uint8_t *cursor = payload;
    uint16_t room = len;
    return len == TR_TIME_RANGE_LEN && tr_decode_time_range(&cursor, &room, &msg) == TR_TIME_RANGE_LEN;
}

bool read_client_info(uint8_t *payload, uint16_t len, tr_client_info_msg &msg) {
    msg = tr_client_info_msg{};
    uint8_t *cursor = payload;
    uint16_t room = len;
    return len == TR_CLIENT_INFO_LEN && tr_decode_client_info(&cursor, &room, &msg) == TR_CLIENT_INFO_LEN;
}

}  // namespace trl::tools
