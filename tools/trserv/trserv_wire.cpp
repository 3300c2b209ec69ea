// Framing of the server's messages with the library's exported codec.
#include "trserv_wire.h"

#include <cstring>

namespace trl::tools {
namespace {

uint32_t next_seq(uint32_t &seq) {
    seq = seq + 1 == 0 ? 1 : seq + 1;
    return seq;
}

// Encodes the payload with `encode(cursor, room)` behind a header and appends
// the whole message.
template <typename Encode>
bool append_message(std::vector<uint8_t> &out, uint32_t &seq, uint16_t type, Encode encode) {
    uint8_t buf[TR_MSG_MAX_LEN];
    uint8_t *cursor = buf + TR_MSG_HEADER_LEN;
    uint16_t room = TR_MSG_MAX_LEN - TR_MSG_HEADER_LEN;
    const int32_t n = encode(&cursor, &room);
    if (n < 0 || n > TR_MSG_MAX_LEN - TR_MSG_HEADER_LEN) return false;
    tr_msg_header header{};
    header.type = type;
    header.len = static_cast<uint16_t>(n + TR_MSG_HEADER_LEN);
    header.seq = next_seq(seq);
    uint8_t *head = buf;
    uint16_t head_room = TR_MSG_HEADER_LEN;
    if (tr_encode_header(&head, &head_room, &header) != TR_MSG_HEADER_LEN) return false;
    out.insert(out.end(), buf, buf + header.len);
    return true;
}

void copy_name(char (&field)[TRL_NAME_SIZE], const std::string &name) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, name.data(), name.size() < sizeof field - 1 ? name.size() : sizeof field - 1);
}

}  // namespace

bool append_time_range_update(std::vector<uint8_t> &out, uint32_t &seq, const ScheduleRange &range) {
    tr_time_range_msg msg{};
    copy_name(msg.name, range.name);
    msg.start = range.start;
    msg.end = range.end;
    return append_message(out, seq, TR_MSG_TIME_RANGE_UPDATE,
                          [&](uint8_t **c, uint16_t *r) { return tr_encode_time_range(c, r, &msg); });
}

bool append_closed_window(std::vector<uint8_t> &out, uint32_t &seq, const std::string &name) {
    tr_time_range_msg msg{};
    copy_name(msg.name, name);
    std::memset(msg.start.octet, 0xFF, sizeof msg.start.octet);   // every moment is below the start
    return append_message(out, seq, TR_MSG_TIME_RANGE_UPDATE,
                          [&](uint8_t **c, uint16_t *r) { return tr_encode_time_range(c, r, &msg); });
}

bool append_time_range_del(std::vector<uint8_t> &out, uint32_t &seq, const std::string &name) {
    tr_time_range_msg msg{};
    copy_name(msg.name, name);
    return append_message(out, seq, TR_MSG_TIME_RANGE_DEL,
                          [&](uint8_t **c, uint16_t *r) { return tr_encode_time_range(c, r, &msg); });
}

bool append_periods(std::vector<uint8_t> &out, uint32_t &seq, uint16_t type, const std::string &name,
                    const std::vector<SchedulePeriod> &periods) {
    if (periods.empty()) return true;
    if (periods.size() > static_cast<std::size_t>(kMaxPeriods)) return false;
    // The encoder walks a store record; build a throw-away one over the list.
    trl_time_range range{};
    copy_name(range.name, name);
    std::vector<trl_period> list;
    list.reserve(periods.size());
    for (const SchedulePeriod &p : periods) list.push_back(to_trl_period(p));
    for (std::size_t i = 0; i + 1 < list.size(); ++i) list[i].next = &list[i + 1];
    range.periods = list.data();
    range.period_count = static_cast<int32_t>(list.size());
    const int32_t want = TR_PERIOD_HEAD_LEN + TR_PERIOD_RECORD_LEN * range.period_count;
    return append_message(out, seq, type, [&](uint8_t **c, uint16_t *r) {
        const int32_t n = tr_encode_tr_periods(c, r, &range);
        return n == want ? n : -1;   // a cut list would announce more than it holds
    });
}

bool append_lib_debug(std::vector<uint8_t> &out, uint32_t &seq, uint32_t debug_type, uint32_t op) {
    tr_lib_debug_msg msg{};
    msg.debug_type = debug_type;
    msg.op = op;
    return append_message(out, seq, TR_MSG_LIB_DEBUG,
                          [&](uint8_t **c, uint16_t *r) { return tr_encode_lib_debug(c, r, &msg); });
}

bool append_lib_show(std::vector<uint8_t> &out, uint32_t &seq, uint32_t show_type) {
    tr_lib_show_msg msg{};
    msg.show_type = show_type;
    return append_message(out, seq, TR_MSG_LIB_SHOW,
                          [&](uint8_t **c, uint16_t *r) { return tr_encode_lib_show(c, r, &msg); });
}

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
