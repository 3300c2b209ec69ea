/* Message client and socket helpers of the device platform's general library:
 * a connection to a local stream socket whose events are reported on the
 * event-loop thread, blocking whole-buffer reads and writes, and the minimal
 * pending list that a connection handler carries.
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

/* Events reported through message_client_set_callback. */
enum {
    MESSAGE_CLIENT_EVENT_CONNECTED = 0,    /* int cb(struct message_client *, void *arg, int fd) */
    MESSAGE_CLIENT_EVENT_DISCONNECTED = 1, /* int cb(struct message_client *) */
    MESSAGE_CLIENT_EVENT_READABLE = 3      /* int cb(struct message_client *, void *arg, int fd) */
};

struct message_client_impl;

/* The fields a user relies on come first; the rest is the platform's. */
struct message_client {
    int32_t sock;              /* connected socket descriptor, -1 when none */
    int32_t err_no_recv_set;   /* tested on connection: 0 asks the user to call
                                  pal_sock_set_unix_err_no_recv on the socket */
    void *user_data;           /* the user's pointer, handed back in every callback */
    struct message_client_impl *impl;
};

/* Callbacks are registered through this generic type and cast back to the
 * signature of their event before being called. */
typedef void (*message_client_callback)(void);
typedef int (*message_client_event_fn)(struct message_client *mc, void *arg, int fd);
typedef int (*message_client_disconnect_fn)(struct message_client *mc);

ZT_PLATFORM_API struct message_client *message_client_create(struct zt_thread_master *master, uint32_t kind);
ZT_PLATFORM_API void message_client_set_style_domain(struct message_client *mc, const char *path);
ZT_PLATFORM_API void message_client_set_callback(struct message_client *mc, int event, message_client_callback cb);
/* Starts a connection attempt: negative when it cannot be made now. On
 * success the connected event follows on the loop thread. */
ZT_PLATFORM_API int message_client_start(struct message_client *mc);
ZT_PLATFORM_API int message_client_read_register(struct message_client *mc);
ZT_PLATFORM_API int message_client_stop(struct message_client *mc);
ZT_PLATFORM_API void message_client_delete(struct message_client *mc);

/* Read or write exactly `count` bytes: the count on success, anything else
 * (0 at end of stream, negative on error or after a bounded wait) is failure. */
ZT_PLATFORM_API int readn(int fd, void *buf, int count);
ZT_PLATFORM_API int writen(int fd, const void *buf, int count);
ZT_PLATFORM_API int pal_sock_set_unix_err_no_recv(int fd);

/* Minimal singly linked pending list. */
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
/* Unlinks `node` and frees the node itself; its data is the caller's. */
ZT_PLATFORM_API void list_delete_node(struct zt_list *list, struct zt_list_node *node);

#ifdef __cplusplus
}
#endif

#endif /* ZT_MESSAGE_CLIENT_H */
