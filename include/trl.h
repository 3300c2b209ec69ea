/* trl: time-range client library.
 * Keeps a local copy of the time-range server's table (500 named ranges, up to
 * 100 weekly periods each), answers "is this moment inside range X?" under one
 * lock, keeps the server informed of the names the application binds, and
 * exports the message codec for both ends of the protocol.
 * Plain C99 and C++ compatible; every function has C linkage. */
#ifndef TRL_H
#define TRL_H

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

#define TRL_VERSION_MAJOR 1
#define TRL_VERSION_MINOR 0
#define TRL_VERSION_PATCH 0

/* ======================================================================== *
 *  For applications                                                         *
 * ======================================================================== *
 * Start-up: trl_init once, with the application's event loop, which the
 * application keeps running: everything from the server, every timer and
 * every watch callback runs on that loop's thread.
 * Then bind the names of the ranges the application uses (or watch them),
 * and ask. Every call here is safe from any thread.
 *
 * A TIME-RANGE QUESTION ANSWERS 0 FOR INSIDE and 1 for outside (2: bad
 * argument or no such range). Careful: the lower-level period test
 * trl_is_time_in_period, further below, answers the other way round:
 * 1 inside, 0 outside. */

/* Membership answers of the time-range questions and of the watches. */
enum { TRL_IN_RANGE = 0, TRL_NOT_IN_RANGE = 1, TRL_RANGE_ERROR = 2 };

/* Sets up the lock, records the client name and pid, creates the client and
 * makes the first connection attempt.
 * 0 on success, -1 on failure (a failed call may be repeated). */
TRL_API int trl_init(const char *name, struct zt_thread_master *master);
/* As trl_init, and announces flags bit 0 to the server. */
TRL_API int trl_rtc_init(const char *name, struct zt_thread_master *master);

/* Tells the server which ranges to send. bind: 0 bound, -1 failure (a first
 * bind fails while the server is not connected; repeat it, or use a watch).
 * unbind: 0 dropped (also for a name not bound), -1 when the last binding
 * cannot be sent while the server is away (the binding stays). */
TRL_API int trl_bind_time_range(const char *name);
TRL_API int trl_unbind_time_range(const char *name);

/* Is the moment *time inside the range? 0 inside, 1 outside, 2 invalid
 * argument or unknown name. Answered from the local copy, to the minute
 * (seconds do not count). Takes the library lock. */
TRL_API int trl_is_time_in_time_range(const char *name, const time_t *time);

/* The first moment after `from` at which trl_is_time_in_time_range(name, ...)
 * answers otherwise than at `from`: *when gets that second and *answer_after
 * the answer from then on (0 inside, 1 outside). Returns 0 when there is such
 * a moment, 1 when the answer never changes, 2 for a null argument, a name of
 * 33 characters or more, a name not in the table, or a `from` whose local time
 * lies outside years 0..65535. *when and *answer_after are written only on 0.
 * Takes the lock. */
TRL_API int trl_next_time_range_change(const char *name, time_t from, time_t *when, int *answer_after);

/* Watches: fn(name, answer, arg) runs on the loop thread with the new answer
 * (0 inside, 1 outside, 2 unknown: the codes of trl_is_time_in_time_range)
 * whenever it changes, whether because time passed, because the server
 * changed, added or deleted the range, or because the local zone changed
 * (seen within a minute). It runs once with the current answer right after
 * watching, and without any library lock held, so it may ask, bind, watch
 * and unwatch. A lost server changes no answer.
 * A watch holds a binding of its name; unlike trl_bind_time_range it
 * succeeds while the server is away, and the bind goes out on connection.
 * At most TRL_WATCH_MAX watches per process; the same name, fn and arg may
 * be watched once. Both calls return 0 when done, -1 when refused (bad
 * argument, not initialised, duplicate, too many, out of memory, or no such
 * watch to unwatch), and change nothing when refused.
 * After trl_unwatch_time_range returns, fn is not called again for that
 * watch. From another thread it waits for a running callback of that watch
 * to return, so `arg` may be freed right after; from inside the callback it
 * does not wait. */
#define TRL_WATCH_MAX 256
typedef void (*trl_watch_fn)(const char *name, int answer, void *arg);
TRL_API int trl_watch_time_range(const char *name, trl_watch_fn fn, void *arg);
TRL_API int trl_unwatch_time_range(const char *name, trl_watch_fn fn, void *arg);

/* ======================================================================== *
 *  Below: records, store, codec and client for the protocol level           *
 * ======================================================================== *
 * The table, the periods and the bound-name registry, the message codec of
 * both ends of the protocol, and the client's transport and handlers. An
 * application needs none of it to ask questions. */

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

/* ---- Initialisation, lower level ----------------------------------------- */

TRL_API void trl_lib_init(void);
TRL_API void trl_time_range_init(void);

/* ---- Time-range table (caller holds g_trl_top.lock) ----------------------- */

typedef int (*trl_time_range_walk_fn)(trl_time_range *time_range, void *arg);

TRL_API int trl_create_time_range(const char *name, const trl_mibtime *start, const trl_mibtime *end);
TRL_API int trl_time_range_set(const char *name, const trl_mibtime *start, const trl_mibtime *end);
TRL_API trl_time_range *trl_lookup_time_range(const char *name);
TRL_API int trl_del_time_range(const char *name);
TRL_API void trl_time_range_walk_through(trl_time_range_walk_fn fn, void *arg);

/* ---- Periods (caller holds g_trl_top.lock) -------------------------------- */

typedef int (*trl_period_walk_fn)(trl_period *period, void *arg);

TRL_API trl_period *trl_create_period(const char *name, trl_period *request, int32_t *code_out);
TRL_API int trl_del_period(const char *name, uint64_t index, uint32_t type, uint32_t weekdays,
                           uint32_t end_day, trl_mibtime *start, const trl_mibtime *end);
TRL_API int trl_del_period_chain(trl_period *first);
TRL_API void trl_period_walk_through(trl_time_range *time_range, trl_period_walk_fn fn, void *arg);

/* ---- Apply-info registry (caller holds g_trl_top.lock) -------------------- */

typedef int (*trl_apply_info_walk_fn)(trl_apply_info *entry, void *arg);

TRL_API trl_apply_info *trl_lookup_apply_info(const char *name, trl_apply_list *head);
/* NULL when out of memory, or for a null, empty or over-long (33+) name. */
TRL_API trl_apply_info *trl_add_apply_info(const char *name, trl_apply_list *head);
/* For entries of g_trl_top.apply_list, the one list of bound names. */
TRL_API void trl_del_apply_info(trl_apply_info *entry);
TRL_API void trl_clear_apply_info(trl_apply_list *head);
TRL_API void trl_apply_info_walk_through(trl_apply_list *head, trl_apply_info_walk_fn fn, void *arg);

/* ---- Calendar helpers ----------------------------------------------------- */

/* 0 Sunday, 1 Monday ... 6 Saturday. */
TRL_API uint64_t trl_get_weekday(uint64_t year, uint64_t month, uint64_t day);
/* Display text of a weekday mask: masks 127, 96 and 31 replace `text` with
 * "Daily ", "Weekend " or "Weekdays "; any other mask appends the names of
 * its days 1..7. `text` needs room for its present text plus 58 bytes. */
TRL_API void trl_get_week_str(uint32_t mask, char *text);
/* Both need 29 bytes of room and return `text`. */
TRL_API char *trl_time2str_no_sec(const trl_mibtime *value, char *text);
TRL_API char *trl_mibtime2str_no_sec(const trl_mibtime *value, char *text);

/* ---- Membership test, lower level ---------------------------------------- */

/* No lock; zeroes the date part of *value when it reaches the periods. */
TRL_API int trl_is_datetime_in_time_range(const char *name, trl_mibtime *value, uint64_t weekday);
/* 1 inside, 0 outside; zeroes the date part of *value first. */
TRL_API int trl_is_time_in_period(const trl_period *period, trl_mibtime *value, uint64_t weekday);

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

/* ---- Client, transport, handlers, resend ---------------------------------- */

TRL_API int tr_client_init(struct zt_thread_master *master);
TRL_API tr_client *tr_client_create(struct zt_thread_master *master, int flag);
TRL_API int tr_client_delete(tr_client *client);
TRL_API tr_client_handler *tr_client_handler_create(tr_client *client, uint32_t kind);
TRL_API int tr_client_handler_free(tr_client_handler *handler);
TRL_API int tr_client_start(tr_client *client);
TRL_API int tr_client_reconnect_start(tr_client *client);
TRL_API int tr_client_reconnect(struct zt_thread *task);
TRL_API void tr_client_set_parser(tr_client *client, uint32_t type, tr_msg_parser parser);
TRL_API void tr_client_set_callback(tr_client *client, uint32_t type, tr_msg_callback callback);
TRL_API int tr_client_connect(struct message_client *mc, void *arg, int fd);
TRL_API int tr_client_disconnect(struct message_client *mc);

TRL_API int tr_client_send_message(tr_client_handler *handler, uint32_t word0, uint32_t word1, uint16_t type,
                                   uint16_t payload_len, uint32_t *seq_out);
TRL_API int tr_client_send_client_info(tr_client_handler *handler);
TRL_API int tr_client_read(tr_client_handler *handler, int fd);
TRL_API int tr_client_read_msg(struct message_client *mc, void *arg, int fd);

TRL_API int32_t trl_client_recv_time_range_update(const tr_msg_header *header, tr_client_handler *handler,
                                                  void *record);
TRL_API int32_t trl_client_recv_time_range_del(const tr_msg_header *header, tr_client_handler *handler,
                                               void *record);
TRL_API int32_t tr_client_recv_period_update(const tr_msg_header *header, tr_client_handler *handler,
                                             void *record);
TRL_API int32_t tr_client_recv_period_del(const tr_msg_header *header, tr_client_handler *handler, void *record);
TRL_API int32_t tr_client_recv_lib_debug(const tr_msg_header *header, tr_client_handler *handler, void *record);
TRL_API int32_t tr_client_recv_lib_show(const tr_msg_header *header, tr_client_handler *handler, void *record);

TRL_API int trl_client_send_bind_time_range(tr_client *client, trl_apply_info *entry);
TRL_API int trl_client_send_unbind_time_range(tr_client *client, trl_apply_info *entry);
TRL_API int tr_client_re_send(trl_apply_info *entry, void *arg);
TRL_API int tr_client_re_send_timer(struct zt_thread *task);
TRL_API int tr_client_disconnect_deal_resend(trl_apply_info *entry, void *arg);

/* Whether the library is connected to the server, and why not: 0 connected;
 * 1 not connected, with `why` holding one line such as "cannot connect to
 * /run/trl/tr/.trserv: Permission denied", "refused server, uid 1000" or
 * "TMPDIR is not set"; -1 not initialised. `why` is cut to `size` bytes and
 * always terminated when `size` > 0 (NULL with size 0: the result only).
 * Logs nothing; safe from any thread, also before trl_init. */
TRL_API int trl_server_status(char *why, size_t size);

/* ---- Diagnostics ---------------------------------------------------------- */

/* Appends one formatted line to $TMPDIR/tr/debug/<pid>, capped at 1 MiB. */
TRL_API void tr_debug_msg(const char *format, ...) ZT_PRINTF_LIKE(1, 2);

TRL_API void trl_show_time_range(void);
TRL_API void trl_show_stat(void);
TRL_API int trl_show_designed_time_range(trl_time_range *time_range, void *arg);
TRL_API int trl_show_period(trl_period *period, void *arg);


#ifdef __cplusplus
}
#endif

#endif /* TRL_H */
