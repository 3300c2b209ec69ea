// Big-endian reads and writes of the wire integers. Every multi-byte integer
// goes through these shifts, so the bytes are the same on any host byte order;
// nothing here copies an integer's memory.
#ifndef TRL_BASE_BE_H
#define TRL_BASE_BE_H

#include <cstdint>

namespace trl::detail {

inline void put_u16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void put_u32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline uint16_t get_u16(const uint8_t *p) {
    return static_cast<uint16_t>((static_cast<unsigned>(p[0]) << 8) | p[1]);
}

inline uint32_t get_u32(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// Also used off the wire: 8 stored bytes read as one integer, so that integer
// order is byte-wise order on either host byte order.
inline uint64_t get_u64(const uint8_t *p) {
    return (static_cast<uint64_t>(get_u32(p)) << 32) | get_u32(p + 4);
}

}  // namespace trl::detail

#endif  // TRL_BASE_BE_H
