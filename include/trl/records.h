/* trl records and constants: limits, result codes, the date-time value, the
 * store's records, the message types, sizes and records, the client objects
 * and the library state with its exported data. Part of trl.h. */
#ifndef TRL_RECORDS_H
#define TRL_RECORDS_H

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include "zt_message_client.h"
#include "zt_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TRL_API __attribute__((visibility("default")))
#else
#define TRL_API
#endif

/* ---- Limits ------------------------------------------------------------ */

#define TRL_TIME_RANGE_MAX 500      /* slots of g_time_range */
#define TRL_PERIOD_MAX 100          /* periods per time range */
#define TRL_NAME_SIZE 33            /* time-range name field: 32 characters + NUL */
#define TRL_CLIENT_NAME_SIZE 32     /* client name field: 31 characters + NUL */

/* Store results (time ranges and periods). */
enum {
    TRL_OK = 0,
    TRL_ERR_INVALID = 1,   /* invalid argument, or period index in use */
    TRL_ERR_FULL = 2,      /* table full, or period limit reached */
    TRL_ERR_NOMEM = 3,
    TRL_ERR_NOT_FOUND = 4
};


/* ---- Date-time value ----------------------------------------------------- */

/* 8 bytes: year high, year low, month, day, hour, minute, second, tenths.
 * Always copied and compared as 8 raw bytes, which orders in-range values
 * chronologically. Alignment 1: values may lie at any byte address. */
typedef struct trl_mibtime {
    uint8_t octet[8];
} trl_mibtime;

/* weekStr[1] "Monday " ... weekStr[7] "Sunday "; weekStr[0] is "". */
TRL_API extern const char *const weekStr[8];

/* ---- Store records -------------------------------------------------------- */

enum { TRL_PERIOD_DAYS = 1, TRL_PERIOD_SPAN = 2 };

typedef struct trl_period {
    uint64_t index;
    uint32_t type;       /* TRL_PERIOD_DAYS or TRL_PERIOD_SPAN */
    uint32_t weekdays;   /* bit 0 Monday ... bit 6 Sunday */
    uint32_t end_day;    /* 1 Monday ... 7 Sunday */
    trl_mibtime start;
    trl_mibtime end;
    struct trl_period *next;   /* next older period, or NULL */
} trl_period;

typedef struct trl_time_range {
    char name[TRL_NAME_SIZE];
    trl_mibtime start;
    trl_mibtime end;
    trl_period *periods;   /* newest first */
    int32_t period_count;
} trl_time_range;

typedef struct trl_apply_info {
    struct trl_apply_info *next;
    struct trl_apply_info *prev;
    char name[TRL_NAME_SIZE];
    int32_t refcnt;
    uint8_t need_resend;
} trl_apply_info;

/* Head of the circular list of trl_apply_info entries; empty when both links
 * point back at the head itself. */
typedef struct trl_apply_list {
    trl_apply_info *next;
    trl_apply_info *prev;
} trl_apply_list;

/* Memory counter kinds, indexes of trl_top.mem_count. */
enum {
    TRL_MTYPE_FIRST = 0,
    TRL_MTYPE_TIME_RANGE = 1,
    TRL_MTYPE_PERIOD = 2,
    TRL_MTYPE_APPLY_INFO = 3,
    TRL_MTYPE_OTHER = 4,
    TRL_MTYPE_LAST = 5
};
#define TRL_MTYPE_COUNT 6

/* ---- Message codec records ------------------------------------------------ */

#define TR_MSG_HEADER_LEN 16
#define TR_MSG_MAX_LEN 4096
#define TR_MSG_TYPE_COUNT 9

enum {
    TR_MSG_BIND_TIME_RANGE = 0,
    TR_MSG_UNBIND_TIME_RANGE = 1,
    TR_MSG_CLIENT_INFO = 2,
    TR_MSG_TIME_RANGE_UPDATE = 3,
    TR_MSG_TIME_RANGE_DEL = 4,
    TR_MSG_PERIOD_UPDATE = 5,
    TR_MSG_PERIOD_DEL = 6,
    TR_MSG_LIB_DEBUG = 7,
    TR_MSG_LIB_SHOW = 8
};

/* Wire sizes of the payloads. */
#define TR_LIB_SHOW_LEN 4
#define TR_LIB_DEBUG_LEN 8
#define TR_TIME_RANGE_LEN 49
#define TR_CLIENT_INFO_LEN 40
#define TR_PERIOD_RECORD_LEN 28
#define TR_PERIOD_HEAD_LEN 37      /* name + count */
#define TR_PERIOD_ONE_LEN 65       /* name + count + one record */
#define TR_PERIODS_MIN_ROOM 60     /* least room tr_encode_tr_periods starts with */

typedef struct tr_msg_header {
    uint32_t word0;
    uint32_t word1;
    uint16_t type;
    uint16_t len;    /* whole message, header included */
    uint32_t seq;
} tr_msg_header;

/* Every message record starts with a word that is not on the wire. */
typedef struct tr_lib_show_msg {
    uint32_t reserved;
    uint32_t show_type;
} tr_lib_show_msg;

typedef struct tr_lib_debug_msg {
    uint32_t reserved;
    uint32_t debug_type;
    uint32_t op;
} tr_lib_debug_msg;

typedef struct tr_time_range_msg {
    uint32_t reserved;
    char name[TRL_NAME_SIZE];
    trl_mibtime start;
    trl_mibtime end;
} tr_time_range_msg;

typedef struct tr_client_info_msg {
    uint32_t reserved;
    char name[TRL_CLIENT_NAME_SIZE];
    uint32_t pid;
    uint32_t flags;
} tr_client_info_msg;

typedef struct tr_period_msg {
    uint32_t reserved;
    char name[TRL_NAME_SIZE];
    uint32_t following;   /* records that follow this one in the same message */
    uint32_t type;
    uint32_t weekdays;
    uint32_t end_day;
    trl_mibtime start;
    trl_mibtime end;
} tr_period_msg;

struct tr_client_handler;

/* A message callback gets the decoded header, the receiving handler and the
 * decoded record (one of the records above, by message type). */
typedef int32_t (*tr_msg_callback)(const tr_msg_header *header, struct tr_client_handler *handler,
                                   void *record);
/* A payload parser decodes the payload at *cursor (room bytes) and calls the
 * callback with the record. */
typedef int32_t (*tr_msg_parser)(uint8_t **cursor, uint16_t *room, const tr_msg_header *header,
                                 struct tr_client_handler *handler, tr_msg_callback callback);

/* ---- Client objects ------------------------------------------------------- */

typedef struct tr_client {
    struct zt_thread_master *master;
    tr_msg_parser parsers[TR_MSG_TYPE_COUNT];
    tr_msg_callback callbacks[TR_MSG_TYPE_COUNT];
    struct tr_client_handler *handler;
    void (*on_disconnect)(void);
    struct zt_thread reconnect_task;
    int32_t reconnect_interval;
    struct zt_thread resend_task;
    int32_t create_flag;
    int32_t parse_status;
} tr_client;

typedef struct tr_client_handler {
    tr_client *client;
    uint32_t connected;
    uint32_t kind;
    struct message_client *mc;
    uint8_t send_buf[TR_MSG_MAX_LEN];
    uint16_t send_size;
    uint8_t *send_pos;
    uint8_t recv_buf[TR_MSG_MAX_LEN];
    uint16_t recv_size;
    uint8_t *recv_pos;
    uint16_t recv_len;
    uint32_t seq;
    struct zt_list pending;
} tr_client_handler;

/* ---- Library state -------------------------------------------------------- */

typedef struct trl_top {
    tr_client *client;
    tr_client_info_msg info;
    trl_apply_list apply_list;
    uint8_t msg_debug;
    uint8_t detail_debug;
    pthread_mutex_t lock;   /* recursive */
    uint32_t mem_count[TRL_MTYPE_COUNT];
    uint32_t resend_count;
} trl_top;

TRL_API extern trl_top g_trl_top;
TRL_API extern trl_time_range *g_time_range[TRL_TIME_RANGE_MAX];

#ifdef __cplusplus
}
#endif

#endif /* TRL_RECORDS_H */
