// The client object and its connection handler: creation and deletion with
// their memory accounting, the server socket path, starting, reconnecting
// every second, and the connected and disconnected events.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

#include "client/tr_client_internal.h"
#include "client/trl_server_status_internal.h"
#include "base/trl_alloc.h"
#include "base/trl_lock.h"
#include "base/trl_log.h"
#include "base/trl_tmpdir_path.h"
#include "store/trl_store.h"
#include "trl.h"
#include "zt_message_client.h"
#include "zt_thread.h"

namespace trl::detail {
namespace {

char g_tr_serv_path[kServPathSize];

// Builds $TMPDIR + "/tr/.trserv" into the process-wide buffer; false when
// TMPDIR is unset or too long for the path to fit.
bool build_server_path() {
    return tmpdir_path(g_tr_serv_path, sizeof g_tr_serv_path, kServDirMaxLen, kServPathSuffix);
}

void schedule_reconnect(tr_client *client) {
    zt_thread_insert_timer(client->master, &client->reconnect_task, tr_client_reconnect, client,
                           client->reconnect_interval, kReconnectTimerName);
}

// Only a server of our own user or of root may feed the table: anyone who can
// create the socket path could otherwise pose as the server. -1 as the uid
// when the credentials cannot be read, which is refused as well.
bool trusted_server(int fd, int *uid) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
        *uid = -1;
        return false;
    }
    *uid = static_cast<int>(cred.uid);
    return cred.uid == geteuid() || cred.uid == 0;
}

}  // namespace

void connection_lost(tr_client_handler *handler) {
    {
        // Senders test the flag under the lock before writing to the socket;
        // what is still queued belonged to this connection only.
        LibraryLock lock;
        handler->connected = 0;
        outbound_clear(handler);
    }
    status_lost();
    empty_pending(handler);

    tr_client *client = handler->client;
    if (client->handler != nullptr) message_client_stop(client->handler->mc);
    if (client->on_disconnect != nullptr)
        client->on_disconnect();
    else
        tr_client_reconnect_start(client);

    TRL_LOG_DETAIL("[TRL]:Set all binding info as need resend.\n");
    LibraryLock lock;
    under_lock::apply_info_walk_through(tr_client_disconnect_deal_resend, nullptr);
}

const char *server_path() { return g_tr_serv_path; }

void arm_resend_timer(int delay) {
    tr_client *client = g_trl_top.client;
    if (client == nullptr) return;
    zt_thread_insert_timer(client->master, &client->resend_task, tr_client_re_send_timer, nullptr, delay,
                           kResendTimerName);
}

void empty_pending(tr_client_handler *handler) {
    zt_list_node *node = handler->pending.head;
    while (node != nullptr) {
        zt_list_node *next = node->next;
        std::free(node->data);
        list_delete_node(&handler->pending, node);
        node = next;
    }
}

void copy_name(char *field, std::size_t size, const char *name) {
    std::size_t len = strnlen(name, size - 1);
    std::memcpy(field, name, len);
    std::memset(field + len, 0, size - len);
}

}  // namespace trl::detail

using namespace trl::detail;

extern "C" {

int tr_client_init(struct zt_thread_master *master) {
    tr_client *client = tr_client_create(master, 0);
    g_trl_top.client = client;
    if (client == nullptr) {
        TRL_LOG("[TRL]:Failed to create tr client\n");
        return -1;
    }
    int rc = tr_client_start(client);
    if (rc < 0) {
        TRL_LOG("[TRL]:Failed to start tr client\n");
        tr_client_delete(client);
        g_trl_top.client = nullptr;
    }
    return rc;
}

tr_client *tr_client_create(struct zt_thread_master *master, int flag) {
    auto *client = static_cast<tr_client *>(alloc_zeroed(sizeof(tr_client)));
    if (client == nullptr) {
        TRL_LOG("[TRL]:Failed to create client.\n");
        return nullptr;
    }
    count_up(TRL_MTYPE_OTHER);

    tr_client_set_parser(client, TR_MSG_TIME_RANGE_UPDATE, tr_parse_time_range);
    tr_client_set_callback(client, TR_MSG_TIME_RANGE_UPDATE, trl_client_recv_time_range_update);
    tr_client_set_parser(client, TR_MSG_TIME_RANGE_DEL, tr_parse_time_range);
    tr_client_set_callback(client, TR_MSG_TIME_RANGE_DEL, trl_client_recv_time_range_del);
    tr_client_set_parser(client, TR_MSG_PERIOD_UPDATE, tr_parse_period);
    tr_client_set_callback(client, TR_MSG_PERIOD_UPDATE, tr_client_recv_period_update);
    tr_client_set_parser(client, TR_MSG_PERIOD_DEL, tr_parse_period);
    tr_client_set_callback(client, TR_MSG_PERIOD_DEL, tr_client_recv_period_del);
    tr_client_set_parser(client, TR_MSG_LIB_DEBUG, tr_parse_lib_debug);
    tr_client_set_callback(client, TR_MSG_LIB_DEBUG, tr_client_recv_lib_debug);
    tr_client_set_parser(client, TR_MSG_LIB_SHOW, tr_parse_lib_show);
    tr_client_set_callback(client, TR_MSG_LIB_SHOW, tr_client_recv_lib_show);

    client->reconnect_interval = kReconnectSeconds;
    client->master = master;

    client->handler = tr_client_handler_create(client, 0);
    if (client->handler == nullptr) {
        TRL_LOG("[TRL]:Failed to create client handler.\n");
        count_down(TRL_MTYPE_OTHER);
        release(client);
        return nullptr;
    }
    if (flag != 0) client->create_flag = 1;
    return client;
}

tr_client_handler *tr_client_handler_create(tr_client *client, uint32_t kind) {
    // The handler and what the client keeps beside it, in one block.
    auto *handler = static_cast<tr_client_handler *>(alloc_zeroed(kSideOffset + sizeof(HandlerSide)));
    if (handler == nullptr) {
        TRL_LOG("[TRL]:Failed to create client handler.\n");
        return nullptr;
    }
    count_up(TRL_MTYPE_OTHER);
    handler->client = client;
    handler->kind = kind;
    handler->send_size = TR_MSG_MAX_LEN;
    handler->recv_size = TR_MSG_MAX_LEN;

    message_client *mc = message_client_create(client->master, kind);
    if (mc == nullptr) {
        TRL_LOG("[TRL]:Failed to create message client.\n");
        count_down(TRL_MTYPE_OTHER);
        release(handler);
        return nullptr;
    }
    if (!build_server_path()) {
        status_no_path();
        TRL_LOG("[TRL]:Failed to get TR_SERV_PATH.\n");
        message_client_delete(mc);
        count_down(TRL_MTYPE_OTHER);
        release(handler);
        return nullptr;
    }
    message_client_set_style_domain(mc, g_tr_serv_path);
    status_connecting(g_tr_serv_path);
    // The platform takes every callback through one generic pointer type and
    // calls it back with the signature of its event.
    message_client_set_callback(mc, MESSAGE_CLIENT_EVENT_CONNECTED,
                                reinterpret_cast<message_client_callback>(tr_client_connect));
    message_client_set_callback(mc, MESSAGE_CLIENT_EVENT_DISCONNECTED,
                                reinterpret_cast<message_client_callback>(tr_client_disconnect));
    message_client_set_callback(mc, MESSAGE_CLIENT_EVENT_READABLE,
                                reinterpret_cast<message_client_callback>(tr_client_read_msg));
    message_client_set_callback(mc, MESSAGE_CLIENT_EVENT_WRITABLE,
                                reinterpret_cast<message_client_callback>(tr_client_write_ready));
    choose_client_address(mc);

    handler->mc = mc;
    mc->user_data = handler;
    handler->recv_pos = handler->recv_buf;
    handler->send_pos = handler->send_buf;
    note_handler_created(handler);
    return handler;
}

int tr_client_handler_free(tr_client_handler *handler) {
    if (handler == nullptr) return 0;
    if (handler->mc != nullptr) message_client_delete(handler->mc);
    if (handler->client != nullptr && handler->client->master != nullptr)
        zt_thread_cancel_arg_check(handler->client->master, handler);
    note_handler_freed(handler);
    count_down(TRL_MTYPE_OTHER);
    release(handler);
    return 0;
}

int tr_client_delete(tr_client *client) {
    if (client == nullptr) return 0;
    if (client->reconnect_task.scheduled) zt_thread_cancel(&client->reconnect_task);
    if (client->handler != nullptr) {
        empty_pending(client->handler);
        tr_client_handler_free(client->handler);
        client->handler = nullptr;
    }
    if (client->master != nullptr) {
        zt_thread_cancel_arg_check(client->master, client);
        // Finishing the master guarantees that neither timer, whose records
        // live inside the client, fires after the client is freed.
        zt_thread_master_finish(client->master);
    }
    count_down(TRL_MTYPE_OTHER);
    release(client);
    return 0;
}

int tr_client_start(tr_client *client) {
    if (client == nullptr || client->handler == nullptr) {
        TRL_LOG("[TRL]:No client handler, error.\n");
        return -1;
    }
    int rc = message_client_start(client->handler->mc);
    if (rc >= 0) return 0;  // the connected event follows
    status_connect_failed(errno);
    TRL_LOG_DETAIL("[TRL]:Failed to start message client, %d.\n", rc);
    tr_client_reconnect_start(client);
    return 0;
}

int tr_client_reconnect_start(tr_client *client) {
    // At most one reconnect is pending at a time.
    if (!client->reconnect_task.scheduled) schedule_reconnect(client);
    return 0;
}

int tr_client_reconnect(struct zt_thread *task) {
    tr_client_start(static_cast<tr_client *>(task->arg));
    return 0;
}

void tr_client_set_parser(tr_client *client, uint32_t type, tr_msg_parser parser) {
    if (type >= TR_MSG_TYPE_COUNT) {
        tr_debug_msg("Error message type %d.\n", static_cast<int>(type));
        return;
    }
    client->parsers[type] = parser;
}

void tr_client_set_callback(tr_client *client, uint32_t type, tr_msg_callback callback) {
    if (type >= TR_MSG_TYPE_COUNT) {
        tr_debug_msg("Error message type %d.\n", static_cast<int>(type));
        return;
    }
    client->callbacks[type] = callback;
}

int tr_client_connect(struct message_client *mc, void *arg, int fd) {
    (void)arg;
    if (mc == nullptr) {
        tr_debug_msg("Error, tr_client_connect, MC NULL.\n");
        return -1;
    }
    auto *handler = static_cast<tr_client_handler *>(mc->user_data);
    int uid = -1;
    if (!trusted_server(fd, &uid)) {
        // Nothing has been sent on this connection: it ends as a lost one.
        TRL_LOG("[TRL]:Refused server, uid %d.\n", uid);
        status_refused(uid);
        connection_lost(handler);
        return -1;
    }
    TRL_LOG_DETAIL("[TRL]:Server connected.\n");
    if (mc->err_no_recv_set == 0) pal_sock_set_unix_err_no_recv(fd);

    int rc;
    {
        // Marking the handler connected and sending the client info under one
        // hold of the lock keeps an application thread's bind from reaching
        // the server ahead of the client info.
        LibraryLock lock;
        handler->connected = 1;
        rc = tr_client_send_client_info(handler);
    }
    status_connected();
    message_client_read_register(mc);
    // Flagged bindings go out again at once.
    arm_resend_timer(0);
    return rc;
}

int tr_client_disconnect(struct message_client *mc) {
    if (mc == nullptr) {
        tr_debug_msg("Error, tr_client_disconnect, MC NULL.\n");
        return -1;
    }
    TRL_LOG_DETAIL("[TRL]:Server disconnected.\n");
    connection_lost(static_cast<tr_client_handler *>(mc->user_data));
    return 0;
}

}  // extern "C"
