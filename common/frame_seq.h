// The sequence number of a connection's messages: 1, 2, ... and after the
// largest value 1 again, never 0.
#ifndef TRL_COMMON_FRAME_SEQ_H
#define TRL_COMMON_FRAME_SEQ_H

#include <cstdint>

namespace trl::common {

// Advances `last` to the number of the next message and returns it.
inline uint32_t next_seq(uint32_t &last) {
    last = last + 1 == 0 ? 1 : last + 1;
    return last;
}

}  // namespace trl::common

#endif  // TRL_COMMON_FRAME_SEQ_H
