// Messages the server sends, framed exactly as the library frames its own:
// a 16-byte big-endian header (length, per-connection sequence number) in
// front of a payload from the library's codec.
#ifndef TRL_TOOLS_TRSERV_WIRE_H
#define TRL_TOOLS_TRSERV_WIRE_H

#include <cstdint>
#include <string>
#include <vector>

#include "trl_schedule.h"

namespace trl::tools {

// Appends whole messages to `out`; `seq` is the connection's last sequence
// number (1, 2, ... and 1 again after the largest value). False when the
// codec refused the payload (nothing is appended then).
bool append_time_range_update(std::vector<uint8_t> &out, uint32_t &seq, const ScheduleRange &range);
// A window no moment lies in: the range answers "outside" while its periods
// are being replaced, never "inside" for lack of periods.
bool append_closed_window(std::vector<uint8_t> &out, uint32_t &seq, const std::string &name);
bool append_time_range_del(std::vector<uint8_t> &out, uint32_t &seq, const std::string &name);
// One period payload (update or delete) carrying `periods`; nothing is
// appended for an empty list.
bool append_periods(std::vector<uint8_t> &out, uint32_t &seq, uint16_t type, const std::string &name,
                    const std::vector<SchedulePeriod> &periods);
bool append_lib_debug(std::vector<uint8_t> &out, uint32_t &seq, uint32_t debug_type, uint32_t op);
bool append_lib_show(std::vector<uint8_t> &out, uint32_t &seq, uint32_t show_type);

// Payloads the server reads, decoded into the caller's record; false unless
// the payload has exactly the record's size.
bool read_time_range(uint8_t *payload, uint16_t len, tr_time_range_msg &msg);
bool read_client_info(uint8_t *payload, uint16_t len, tr_client_info_msg &msg);

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRSERV_WIRE_H
