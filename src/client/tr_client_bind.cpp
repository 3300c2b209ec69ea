// Binding: the application's bind and unbind of time-range names, the bind
// and unbind messages, and the resend of flagged bindings after a
// reconnection or a failed update (resend timer, walk step, disconnect mark).
#include <cstdint>
#include <cstring>

#include "client/tr_client_internal.h"
#include "base/trl_lock.h"
#include "base/trl_log.h"
#include "store/trl_store.h"
#include "trl.h"
#include "zt_thread.h"

namespace trl::detail {

// The store counts only the change from unflagged to flagged, so
// resend_count stays the number of flagged entries and the timer stops
// re-arming once nothing is left to send.
void flag_for_resend(trl_apply_info *entry) { under_lock::mark_resend(entry); }

}  // namespace trl::detail

using namespace trl::detail;

namespace {

// A name is at most TRL_NAME_SIZE - 1 characters and not empty.
bool valid_name(const char *name) {
    if (name == nullptr || name[0] == '\0') return false;
    return strnlen(name, TRL_NAME_SIZE) < TRL_NAME_SIZE;
}

// Encodes the bind or unbind payload for the entry's name into the send
// buffer and sends it, under the library lock.
int send_binding(tr_client *client, trl_apply_info *entry, uint16_t type) {
    assert_library_lock_held();
    if (client == nullptr || client->handler == nullptr || client->handler->connected == 0) return -1;
    tr_client_handler *handler = client->handler;
    if (type == TR_MSG_BIND_TIME_RANGE)
        TRL_LOG_MSG("[TRL]:Send bind time range message %s.\n", entry->name);
    else
        TRL_LOG_MSG("[TRL]:Send unbind time range message %s.\n", entry->name);

    tr_time_range_msg msg{};
    copy_name(msg.name, sizeof msg.name, entry->name);
    uint8_t *cursor = handler->send_buf + TR_MSG_HEADER_LEN;
    uint16_t room = static_cast<uint16_t>(handler->send_size - TR_MSG_HEADER_LEN);
    int32_t len = tr_encode_time_range(&cursor, &room, &msg);
    if (len < 0) {
        TRL_LOG_DETAIL("[TRL]:Failed to encode, %d.\n", static_cast<int>(len));
        return len;
    }
    uint32_t seq = 0;
    return tr_client_send_message(handler, 0, 0, type, static_cast<uint16_t>(len), &seq);
}

}  // namespace

extern "C" {

int trl_bind_time_range(const char *name) {
    if (!valid_name(name)) {
        TRL_LOG_DETAIL("[TRL]:Invalid arg, %p, %s.\n", static_cast<const void *>(name), name ? name : "");
        return -1;
    }
    ApplicationLock lock;
    trl_apply_info *entry = under_lock::add_apply_info(name);
    if (entry == nullptr) return -1;
    if (entry->refcnt >= 2) {
        TRL_LOG_DETAIL("[TRL]:Already added, don't need to send bind message again.\n");
        return 0;
    }
    int rc = trl_client_send_bind_time_range(g_trl_top.client, entry);
    if (rc >= 0) return rc;
    // A first bind that cannot reach the server is not kept: the
    // application repeats it.
    TRL_LOG_DETAIL("[TRL]:Failed to send bind message.\n");
    under_lock::del_apply_info(entry);
    return -1;
}

int trl_unbind_time_range(const char *name) {
    if (!valid_name(name)) {
        TRL_LOG_DETAIL("[TRL]:Invalid arg, %p, %s.\n", static_cast<const void *>(name), name ? name : "");
        return -1;
    }
    ApplicationLock lock;
    trl_apply_info *entry = under_lock::lookup_apply_info(name);
    if (entry == nullptr) {
        TRL_LOG_DETAIL("[TRL]:Time range %s not found.\n", name);
        return 0;
    }
    if (entry->refcnt != 1) {
        under_lock::del_apply_info(entry);
        return 0;
    }
    int rc = trl_client_send_unbind_time_range(g_trl_top.client, entry);
    if (rc < 0) {
        TRL_LOG_DETAIL("[TRL]:Failed to send unbind message.\n");
        return -1;
    }
    under_lock::del_apply_info(entry);
    return rc;
}

int trl_client_send_bind_time_range(tr_client *client, trl_apply_info *entry) {
    LibraryLock lock;
    return send_binding(client, entry, TR_MSG_BIND_TIME_RANGE);
}

int trl_client_send_unbind_time_range(tr_client *client, trl_apply_info *entry) {
    LibraryLock lock;
    return send_binding(client, entry, TR_MSG_UNBIND_TIME_RANGE);
}

// The two walk steps are exported: an application may call them holding
// g_trl_top.lock through pthread_mutex_lock, which the debug builds' count of
// holds does not see. Each takes the recursive lock once more for itself.
int tr_client_disconnect_deal_resend(trl_apply_info *entry, void *arg) {
    (void)arg;
    LibraryLock lock;
    flag_for_resend(entry);
    return 0;
}

int tr_client_re_send(trl_apply_info *entry, void *arg) {
    (void)arg;
    LibraryLock lock;
    if (entry->need_resend == 0) return 0;
    int rc = trl_client_send_bind_time_range(g_trl_top.client, entry);
    if (rc != 0) return rc;  // stops this pass; the entry stays flagged
    under_lock::resend_sent(entry);
    return 0;
}

int tr_client_re_send_timer(struct zt_thread *task) {
    (void)task;
    LibraryLock lock;
    under_lock::apply_info_walk_through(tr_client_re_send, nullptr);
    if (g_trl_top.resend_count != 0) arm_resend_timer(kResendSeconds);
    return 0;
}

}  // extern "C"
