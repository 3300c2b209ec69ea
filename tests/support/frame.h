// Messages framed for the tests' own ends of a connection: a 16-byte header
// written and read by the library's codec (big-endian whatever the host),
// with the payload behind it.
#ifndef TRL_TESTS_SUPPORT_FRAME_H
#define TRL_TESTS_SUPPORT_FRAME_H

#include <cstdint>
#include <vector>

#include "frame_seq.h"
#include "trl.h"

namespace trl::test {

using common::next_seq;

// A header alone, announcing `len` bytes (which may be a wrong one on purpose).
inline std::vector<uint8_t> frame_header(uint16_t type, uint16_t len, uint32_t seq = 1, uint32_t word0 = 0,
                                         uint32_t word1 = 0) {
    const tr_msg_header h{word0, word1, type, len, seq};   // in the record's field order
    std::vector<uint8_t> out(TR_MSG_HEADER_LEN);
    uint8_t *cursor = out.data();
    uint16_t room = TR_MSG_HEADER_LEN;
    tr_encode_header(&cursor, &room, &h);
    return out;
}

// The header announcing header and payload, then the payload.
inline std::vector<uint8_t> frame(uint16_t type, const std::vector<uint8_t> &payload, uint32_t seq = 1,
                                  uint32_t word0 = 0, uint32_t word1 = 0) {
    std::vector<uint8_t> out =
        frame_header(type, static_cast<uint16_t>(payload.size() + TR_MSG_HEADER_LEN), seq, word0, word1);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The header at the start of `bytes` (at least TR_MSG_HEADER_LEN of them).
inline tr_msg_header read_frame_header(uint8_t *bytes) {
    tr_msg_header h{};
    uint8_t *cursor = bytes;
    uint16_t room = TR_MSG_HEADER_LEN;
    tr_decode_header(&cursor, &room, &h);
    return h;
}

}  // namespace trl::test

#endif  // TRL_TESTS_SUPPORT_FRAME_H
