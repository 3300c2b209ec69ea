// Payload parsers: each decodes into a zeroed record of its own (valid only
// for the call) through the decoders, then hands the record to the message
// callback. They read only through the decoders, so the decoders' input
// invariants hold here too.
#include "codec/tr_codec_layout.h"
#include "trl/records.h"
#include "trl/codec.h"

namespace {

// The common shape of the lib-show, lib-debug and client-info parsers: the
// decoder's result when it fails or there is no callback, else the callback's.
template <typename Record, int32_t (*Decode)(uint8_t **, uint16_t *, Record *)>
int32_t parse_passing_result(uint8_t **cursor, uint16_t *room, const tr_msg_header *header,
                             tr_client_handler *handler, tr_msg_callback callback) {
    Record record{};
    int32_t r = Decode(cursor, room, &record);
    if (r < 0 || callback == nullptr) return r;
    return callback(header, handler, &record);
}

}  // namespace

extern "C" {

int32_t tr_parse_lib_show(uint8_t **cursor, uint16_t *room, const tr_msg_header *header,
                          tr_client_handler *handler, tr_msg_callback callback) {
    return parse_passing_result<tr_lib_show_msg, tr_decode_lib_show>(cursor, room, header, handler, callback);
}

int32_t tr_parse_lib_debug(uint8_t **cursor, uint16_t *room, const tr_msg_header *header,
                           tr_client_handler *handler, tr_msg_callback callback) {
    return parse_passing_result<tr_lib_debug_msg, tr_decode_lib_debug>(cursor, room, header, handler, callback);
}

int32_t tr_parse_client_info(uint8_t **cursor, uint16_t *room, const tr_msg_header *header,
                             tr_client_handler *handler, tr_msg_callback callback) {
    return parse_passing_result<tr_client_info_msg, tr_decode_client_info>(cursor, room, header, handler,
                                                                          callback);
}

// A time-range callback's positive result is not an error: it reads as 0.
int32_t tr_parse_time_range(uint8_t **cursor, uint16_t *room, const tr_msg_header *header,
                            tr_client_handler *handler, tr_msg_callback callback) {
    tr_time_range_msg record{};
    int32_t r = tr_decode_time_range(cursor, room, &record);
    if (r < 0) return r;
    if (callback == nullptr) return 0;
    r = callback(header, handler, &record);
    return r > 0 ? 0 : r;
}

// One callback per period record, all with the same record object; following
// counts down to 0. Each round consumes 28 bytes of room, so a count far
// beyond the bytes present ends with -1 once the present records are given.
int32_t tr_parse_period(uint8_t **cursor, uint16_t *room, const tr_msg_header *header,
                        tr_client_handler *handler, tr_msg_callback callback) {
    tr_period_msg record{};
    uint32_t count = 0;
    if (trl::detail::decode_period_head(cursor, room, &record, &count) < 0) return -1;
    if (count == 0) return 0;
    record.following = count - 1;
    for (;;) {
        if (tr_decode_period(cursor, room, &record) < 0) return -1;
        if (callback != nullptr) {
            int32_t r = callback(header, handler, &record);
            if (r < 0) return r;
        }
        if (record.following == 0) return 0;
        --record.following;
    }
}

}  // extern "C"
