/* trl client: start-up, binding, watches, the client's transport, handlers
 * and resend, and the server status. Part of trl.h. */
#ifndef TRL_CLIENT_H
#define TRL_CLIENT_H

#include <stddef.h>

#include "records.h"

#ifdef __cplusplus
extern "C" {
#endif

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

#ifdef __cplusplus
}
#endif

#endif /* TRL_CLIENT_H */
