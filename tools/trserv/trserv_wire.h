// Messages the server sends, framed exactly as the library frames its own:
// a 16-byte big-endian header (length, per-connection sequence number) in
// front of a payload from the library's codec.
#ifndef TRL_TOOLS_TRSERV_WIRE_H
#define TRL_TOOLS_TRSERV_WIRE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "schedule.h"

namespace trl::tools {

// A run of messages encoded once and queued for any number of connections.
// The sequence number is the one field that differs between connections: the
// payloads and headers are encoded once, and queuing copies the bytes and
// writes each header again with the connection's next number (16 bytes per
// message, no payload encoded twice).
class MessagePlan {
public:
    // Encodes the payload with `encode(cursor, room)` and keeps it behind a
    // header; false when the codec refused it (nothing is kept then).
    template <typename Encode>
    bool add(uint16_t type, Encode encode) {
        uint8_t buf[TR_MSG_MAX_LEN];
        uint8_t *cursor = buf + TR_MSG_HEADER_LEN;
        uint16_t room = TR_MSG_MAX_LEN - TR_MSG_HEADER_LEN;
        const int32_t n = encode(&cursor, &room);
        if (n < 0 || n > TR_MSG_MAX_LEN - TR_MSG_HEADER_LEN) return false;
        return keep(type, buf, static_cast<uint16_t>(n + TR_MSG_HEADER_LEN));
    }

    bool empty() const { return frames_.empty(); }
    std::size_t messages() const { return frames_.size(); }
    std::size_t size() const { return bytes_.size(); }

    // Appends every message to `out`; `seq` is the connection's last
    // sequence number (1, 2, ... and 1 again after the largest value).
    void queue_for(std::vector<uint8_t> &out, uint32_t &seq) const;

private:
    struct Frame {
        std::size_t offset;
        uint16_t type;
        uint16_t len;
    };
    bool keep(uint16_t type, uint8_t *message, uint16_t len);

    std::vector<uint8_t> bytes_;
    std::vector<Frame> frames_;
};

bool plan_time_range_update(MessagePlan &plan, const ScheduleRange &range);
// A window no moment lies in: the range answers "outside" while its periods
// are being replaced, never "inside" for lack of periods.
bool plan_closed_window(MessagePlan &plan, const std::string &name);
bool plan_time_range_del(MessagePlan &plan, const std::string &name);
// One period payload (update or delete) carrying periods [first, first + n);
// nothing is planned for none.
bool plan_periods(MessagePlan &plan, uint16_t type, const std::string &name, const SchedulePeriod *first,
                  std::size_t n);
inline bool plan_periods(MessagePlan &plan, uint16_t type, const std::string &name,
                         const std::vector<SchedulePeriod> &periods) {
    return plan_periods(plan, type, name, periods.data(), periods.size());
}
bool plan_lib_debug(MessagePlan &plan, uint32_t debug_type, uint32_t op);
bool plan_lib_show(MessagePlan &plan, uint32_t show_type);

// Payloads the server reads, decoded into the caller's record; false unless
// the payload has exactly the record's size.
bool read_time_range(uint8_t *payload, uint16_t len, tr_time_range_msg &msg);
bool read_client_info(uint8_t *payload, uint16_t len, tr_client_info_msg &msg);

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRSERV_WIRE_H
