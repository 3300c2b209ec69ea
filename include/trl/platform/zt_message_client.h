/* Message client and socket helpers of the device platform's general library:
 * a connection to a local stream socket whose events are reported on the
 * event-loop thread, whole-buffer reads and writes with a bounded wait, and
 * the minimal pending list that a connection handler carries.
 * The host stand-in lives in host/ (library trl_host_platform). */
#ifndef ZT_MESSAGE_CLIENT_H
#define ZT_MESSAGE_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include "zt_log.h"
#include "zt_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Events reported through message_client_set_callback, always on the loop
 * thread of the client's master. `arg` is the client's user_data, `fd` the
 * connected socket. The results of the connected and disconnected callbacks
 * are ignored; a negative result of the readable callback ends the
 * connection (see below). */
enum {
    MESSAGE_CLIENT_EVENT_CONNECTED = 0,    /* int cb(struct message_client *, void *arg, int fd) */
    MESSAGE_CLIENT_EVENT_DISCONNECTED = 1, /* int cb(struct message_client *) */
    MESSAGE_CLIENT_EVENT_WRITABLE = 2,     /* int cb(struct message_client *, void *arg, int fd) */
    MESSAGE_CLIENT_EVENT_READABLE = 3      /* int cb(struct message_client *, void *arg, int fd) */
};

struct message_client_impl;

/* The fields a user relies on come first; the rest is the platform's. */
struct message_client {
    /* Connected socket, -1 when none. Written by the message client on the
     * thread that starts it and on the loop thread; a reader on another thread
     * should load it atomically (__atomic_load_n). After a connection ends
     * the old descriptor stays open, shut down in both directions, until the
     * next start or the delete, so a write racing with the end fails cleanly
     * instead of reaching a descriptor that was reused. */
    int32_t sock;
    /* Tested by the user on connection: 0 asks it to call
     * pal_sock_set_unix_err_no_recv on the socket. This stand-in always
     * leaves it 0 and never makes that call itself. */
    int32_t err_no_recv_set;
    void *user_data;           /* the user's pointer, handed back as `arg` */
    struct message_client_impl *impl;
};

/* Callbacks are registered through this generic type and cast back to the
 * signature of their event before being called. */
typedef void (*message_client_callback)(void);
typedef int (*message_client_event_fn)(struct message_client *mc, void *arg, int fd);
typedef int (*message_client_disconnect_fn)(struct message_client *mc);

/* A new, idle client bound to `master` (which must outlive it), or NULL.
 * `kind` is recorded only. */
ZT_PLATFORM_API struct message_client *message_client_create(struct zt_thread_master *master, uint32_t kind);
/* The AF_UNIX path to connect to; it is copied. A path too long for a socket
 * address makes every start fail (ENAMETOOLONG). */
ZT_PLATFORM_API void message_client_set_style_domain(struct message_client *mc, const char *path);
/* Registers the callback of event 0, 1, 2 or 3; other numbers are ignored. */
ZT_PLATFORM_API void message_client_set_callback(struct message_client *mc, int event, message_client_callback cb);
/* Starts a connection attempt (non-blocking AF_UNIX SOCK_STREAM). Returns -1
 * with errno when the connection cannot be made now (no path, no server,
 * refused, backlog full, master finished or freed); 0 otherwise, and also
 * when a connection is already under way or up. After 0 the connected event
 * follows on the loop thread, never inside this call; should the connection
 * fail after all, the disconnected event comes instead. */
ZT_PLATFORM_API int message_client_start(struct message_client *mc);
/* From now on until the connection ends, readable data is reported as event
 * 3, at every turn of the loop while unread data remains (the callback is
 * expected to read one message per call). Within one event the callback is
 * called again, up to 64 times in all, while a whole message in the
 * platform's framing (a 16-byte header whose bytes 10-11 hold the whole
 * message's length, big-endian) is waiting, so no further call waits. -1 when there is no connection or
 * no event-3 callback. Reading must be registered again on each connection. */
ZT_PLATFORM_API int message_client_read_register(struct message_client *mc);
/* Once, the next time the connected socket can take more data, event 2 is
 * reported on the loop thread; register again for a further report. Callable
 * from any thread (it wakes the loop). The wish ends with the connection. -1
 * when there is no connection or no event-2 callback. */
ZT_PLATFORM_API int message_client_write_register(struct message_client *mc);
/* The local address every later start binds its socket to before it
 * connects: `len` bytes of sun_path (a leading NUL byte names the abstract
 * namespace), copied; 0 bytes for none. A bind that fails (for instance an
 * address in use) leaves the socket unbound and the connection goes ahead.
 * -1 when `len` does not fit sun_path. */
ZT_PLATFORM_API int message_client_set_local_address(struct message_client *mc, const char *addr, size_t len);
/* Ends the current connection without reporting an event; nothing to do when
 * there is none. Safe inside any of the client's callbacks, in particular
 * the disconnected one. Returns 0 (-1 for a NULL client). */
ZT_PLATFORM_API int message_client_stop(struct message_client *mc);
/* Ends the connection like stop and frees the client. Safe inside its own
 * callbacks and while the loop holds events for it: none is delivered after
 * the call. From another thread it must not race with a callback of the
 * client in progress on the loop thread. */
ZT_PLATFORM_API void message_client_delete(struct message_client *mc);

/* How a connection ends. End of stream, hang-up or a socket error deliver
 * event 1 exactly once per connection (after the readable events for any data
 * still buffered, when reading is registered). A negative result of the
 * readable callback means the stream is no longer at a message boundary: the
 * message client then closes the connection and delivers event 1, so that
 * the user reconnects and starts again from a clean stream. stop and delete
 * end a connection without event 1. Each end shuts the socket down, so the
 * peer sees end of stream. */

/* Read or write exactly `count` bytes of a socket, retrying on EINTR and on
 * partial transfers; never raises SIGPIPE. Returns `count` on success. The
 * whole call waits at most the I/O bound (3 s by default) for the peer;
 * past it the call fails with errno ETIMEDOUT. readn returns 0 at end of
 * stream (even after part of the buffer was read) and -1 on error or timeout:
 * never a short positive count. writen returns -1 on error or timeout, or the
 * number of bytes already written when that is not zero. */
ZT_PLATFORM_API int readn(int fd, void *buf, int count);
ZT_PLATFORM_API int writen(int fd, const void *buf, int count);
/* In this stand-in: makes a socket close-on-exec and bounds its blocking
 * receives and sends by the I/O bound (SO_RCVTIMEO, SO_SNDTIMEO), for users
 * that read it with plain blocking calls. 0 on success, -1 with errno when
 * `fd` is not a socket. */
ZT_PLATFORM_API int pal_sock_set_unix_err_no_recv(int fd);
/* Host addition: sets the I/O bound in milliseconds (0 or less: back to the
 * default of 3000) and returns the previous one. */
ZT_PLATFORM_API int zt_socket_set_io_bound_ms(int ms);

/* Minimal singly linked pending list; a zeroed record is an empty list. */
struct zt_list_node {
    struct zt_list_node *next;
    void *data;
};
struct zt_list {
    struct zt_list_node *head;
    struct zt_list_node *tail;
    uint32_t count;
};
/* Appends a node carrying `data` (owned by the caller); NULL when out of memory. */
ZT_PLATFORM_API struct zt_list_node *list_add_node(struct zt_list *list, void *data);
/* Unlinks `node` and frees the node itself; its data is the caller's. A node
 * that is not in the list is left alone. */
ZT_PLATFORM_API void list_delete_node(struct zt_list *list, struct zt_list_node *node);

#ifdef __cplusplus
}
#endif

#endif /* ZT_MESSAGE_CLIENT_H */
