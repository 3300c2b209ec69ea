// Handlers of the messages the server pushes: time-range and period updates
// and deletions applied to the table under the library lock (a failed update
// of a bound name asks for its bind to be sent again), and the lib-debug and
// lib-show requests. Each store change is noted for the watches, which look
// at it once the whole message has been applied.
#include <cstdint>

#include "client/tr_client_internal.h"
#include "client/trl_watch_internal.h"
#include "base/trl_lock.h"
#include "base/trl_log.h"
#include "store/trl_store.h"
#include "trl/records.h"
#include "trl/client.h"
#include "trl/diag.h"

using namespace trl::detail;

namespace {

// A failed update of a bound name is answered by sending its bind again, so
// that the server repeats what the library could not store; runs under the
// library lock. Returns false, logging nothing, when the name is not bound.
bool request_resend(const char *name) {
    trl_apply_info *entry = under_lock::lookup_apply_info(name);
    if (entry == nullptr) return false;
    flag_for_resend(entry);
    arm_resend_timer(kResendSeconds);
    return true;
}

}  // namespace

extern "C" {

int32_t trl_client_recv_time_range_update(const tr_msg_header *header, tr_client_handler *handler,
                                          void *record) {
    (void)header;
    (void)handler;
    auto *msg = static_cast<tr_time_range_msg *>(record);
    TRL_LOG_MSG("[TRL]:Recv time range update message, %s.\n", msg->name);

    StoreHandlerLock lock;
    watch_note_update(msg->name);
    if (under_lock::create_time_range(msg->name, &msg->start, &msg->end) != TRL_OK) {
        TRL_LOG_DETAIL("[TRL]:Failed to create time range.\n");
        if (!request_resend(msg->name)) TRL_LOG_DETAIL("[TRL]:Don't care about this time range %s.\n", msg->name);
    }
    return 0;
}

int32_t trl_client_recv_time_range_del(const tr_msg_header *header, tr_client_handler *handler, void *record) {
    (void)header;
    (void)handler;
    auto *msg = static_cast<tr_time_range_msg *>(record);
    TRL_LOG_MSG("[TRL]:Recv time range delete message, %s.\n", msg->name);

    StoreHandlerLock lock;
    watch_note_update(msg->name);
    if (under_lock::del_time_range(msg->name) != TRL_OK) TRL_LOG_DETAIL("[TRL]:Failed to del time range.\n");
    return 0;
}

int32_t tr_client_recv_period_update(const tr_msg_header *header, tr_client_handler *handler, void *record) {
    (void)header;
    (void)handler;
    auto *msg = static_cast<tr_period_msg *>(record);
    TRL_LOG_MSG("[TRL]:Recv period update message, %s.\n", msg->name);

    trl_period request{};
    request.index = 0;  // the store assigns one
    request.type = msg->type;
    request.weekdays = msg->weekdays;
    request.end_day = msg->end_day;
    request.start = msg->start;
    request.end = msg->end;

    StoreHandlerLock lock;
    watch_note_update(msg->name);
    int32_t code = 0;
    if (under_lock::create_period(msg->name, &request, &code) == nullptr) {
        TRL_LOG_DETAIL("[TRL]:Failed to create period, %d.\n", static_cast<int>(code));
        if (!request_resend(msg->name)) TRL_LOG_DETAIL("[TRL]:Don't care this time range %s.\n", msg->name);
    }
    return 0;
}

int32_t tr_client_recv_period_del(const tr_msg_header *header, tr_client_handler *handler, void *record) {
    (void)header;
    (void)handler;
    auto *msg = static_cast<tr_period_msg *>(record);
    TRL_LOG_MSG("[TRL]:Recv period delete message, %s.\n", msg->name);

    StoreHandlerLock lock;
    watch_note_update(msg->name);
    // Index 0: the period is found by its content.
    if (under_lock::del_period(msg->name, 0, msg->type, msg->weekdays, msg->end_day, &msg->start, &msg->end) != TRL_OK)
        TRL_LOG_DETAIL("[TRL]:Failed to del period.\n");
    return 0;
}

int32_t tr_client_recv_lib_debug(const tr_msg_header *header, tr_client_handler *handler, void *record) {
    (void)header;
    (void)handler;
    auto *msg = static_cast<tr_lib_debug_msg *>(record);
    TRL_LOG_MSG("[TRL]:Recv lib debug message, debug type :%d, op: %d.\n", static_cast<int>(msg->debug_type),
                static_cast<int>(msg->op));
    if (msg->debug_type >= TR_DEBUG_TYPE_COUNT) {
        tr_debug_msg("Invalid debug type %d.\n", static_cast<int>(msg->debug_type));
        return 0;
    }
    auto value = static_cast<uint8_t>(msg->op & 0xffu);
    if (msg->debug_type == TR_DEBUG_MSG || msg->debug_type == TR_DEBUG_BOTH) set_msg_debug(value);
    if (msg->debug_type == TR_DEBUG_DETAIL || msg->debug_type == TR_DEBUG_BOTH) set_detail_debug(value);
    return 0;
}

int32_t tr_client_recv_lib_show(const tr_msg_header *header, tr_client_handler *handler, void *record) {
    (void)header;
    (void)handler;
    auto *msg = static_cast<tr_lib_show_msg *>(record);
    TRL_LOG_MSG("[TRL]:Recv lib show message, type :%d.\n", static_cast<int>(msg->show_type));
    switch (msg->show_type) {
    case TR_SHOW_TIME_RANGE:
        trl_show_time_range();
        break;
    case TR_SHOW_STAT:
        trl_show_stat();
        break;
    default:
        TRL_LOG_MSG("[TRL]:Unknown type, %d.\n", static_cast<int>(msg->show_type));
        break;
    }
    return 0;
}

}  // extern "C"
