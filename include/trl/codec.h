/* trl codec: encoders, decoders and payload parsers of the messages of both
 * ends of the protocol. Part of trl.h. */
#ifndef TRL_CODEC_H
#define TRL_CODEC_H

#include "records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Message codec -------------------------------------------------------- */
/* Encoders and decoders take (cursor, room, record) and return the byte count,
 * or -1 without touching anything when the room is too small. */

TRL_API int32_t tr_encode_header(uint8_t **cursor, uint16_t *room, const tr_msg_header *header);
TRL_API int32_t tr_decode_header(uint8_t **cursor, uint16_t *room, tr_msg_header *header);

TRL_API int32_t tr_encode_lib_show(uint8_t **cursor, uint16_t *room, const tr_lib_show_msg *msg);
TRL_API int32_t tr_decode_lib_show(uint8_t **cursor, uint16_t *room, tr_lib_show_msg *msg);
TRL_API int32_t tr_encode_lib_debug(uint8_t **cursor, uint16_t *room, const tr_lib_debug_msg *msg);
TRL_API int32_t tr_decode_lib_debug(uint8_t **cursor, uint16_t *room, tr_lib_debug_msg *msg);
TRL_API int32_t tr_encode_time_range(uint8_t **cursor, uint16_t *room, const tr_time_range_msg *msg);
TRL_API int32_t tr_decode_time_range(uint8_t **cursor, uint16_t *room, tr_time_range_msg *msg);
TRL_API int32_t tr_encode_client_info(uint8_t **cursor, uint16_t *room, const tr_client_info_msg *msg);
TRL_API int32_t tr_decode_client_info(uint8_t **cursor, uint16_t *room, tr_client_info_msg *msg);
TRL_API int32_t tr_decode_period(uint8_t **cursor, uint16_t *room, tr_period_msg *msg);
TRL_API int32_t tr_encode_period(uint8_t **cursor, uint16_t *room, const trl_time_range *time_range,
                                 const trl_period *period);
/* All periods of a time range, newest first; -1 below 60 bytes of room. A list
 * that does not fit is cut, and the count still announces period_count. */
TRL_API int32_t tr_encode_tr_periods(uint8_t **cursor, uint16_t *room, const trl_time_range *time_range);

/* Parsers decode the payload into a zeroed record of their own and pass it to
 * the callback (the period parser once per record). */

TRL_API int32_t tr_parse_lib_show(uint8_t **cursor, uint16_t *room, const tr_msg_header *header,
                                  struct tr_client_handler *handler, tr_msg_callback callback);
TRL_API int32_t tr_parse_lib_debug(uint8_t **cursor, uint16_t *room, const tr_msg_header *header,
                                   struct tr_client_handler *handler, tr_msg_callback callback);
TRL_API int32_t tr_parse_client_info(uint8_t **cursor, uint16_t *room, const tr_msg_header *header,
                                     struct tr_client_handler *handler, tr_msg_callback callback);
TRL_API int32_t tr_parse_time_range(uint8_t **cursor, uint16_t *room, const tr_msg_header *header,
                                    struct tr_client_handler *handler, tr_msg_callback callback);
TRL_API int32_t tr_parse_period(uint8_t **cursor, uint16_t *room, const tr_msg_header *header,
                                struct tr_client_handler *handler, tr_msg_callback callback);

#ifdef __cplusplus
}
#endif

#endif /* TRL_CODEC_H */
