// Internals shared by the client's sources: timer delays, trace points, the
// server socket path, the outbound queue kept beside each handler, and the
// small steps that more than one file needs (arming the resend timer,
// flagging a binding, emptying the pending list, ending a connection).
#ifndef TRL_CLIENT_TR_CLIENT_INTERNAL_H
#define TRL_CLIENT_TR_CLIENT_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "trl/records.h"
#include "trl/tr_protocol.h"
#include "zt_thread.h"

namespace trl::detail {

constexpr int kReconnectSeconds = 1;
constexpr int kResendSeconds = 10;
constexpr const char *kReconnectTimerName = "TRC_RECONN";
constexpr const char *kResendTimerName = "RE_SEND";

// Trace points of the transport: a message too long to send, a received
// header announcing more than the buffer holds.
constexpr const char *kTraceFile = "tr_client";
constexpr int kTraceSendTooLong = 288;
constexpr int kTraceRecvTooLong = 528;

// The socket path: $TMPDIR + "/tr/.trserv" in a process-wide buffer, written
// only while a handler is created.
constexpr std::size_t kServPathSize = 100;
constexpr const char kServPathSuffix[] = TR_SERVER_SOCKET_SUFFIX;
constexpr std::size_t kServPathSuffixLen = sizeof kServPathSuffix - 1;
// The whole path must stay below kServPathSize - 1 characters, so the
// directory part may have at most 87.
constexpr std::size_t kServDirMaxLen = kServPathSize - 2 - kServPathSuffixLen;
static_assert(kServDirMaxLen == 87, "TMPDIR may hold at most 87 characters");
const char *server_path();

static_assert(sizeof(tr_client_handler::send_buf) == TR_MSG_MAX_LEN, "send buffer holds one message");
static_assert(sizeof(tr_client_handler::recv_buf) == TR_MSG_MAX_LEN, "receive buffer holds one message");
static_assert(TR_MSG_MAX_LEN - TR_MSG_HEADER_LEN == 4080, "largest payload");

// Messages the socket cannot take at once wait in the outbound queue, in
// order, until the loop thread writes them when the socket is writable. A
// message that does not fit whole is refused and nothing of it is queued.
constexpr std::size_t kOutboundQueueBytes = 64 * 1024;
// A server that takes nothing from a non-empty queue for this long has
// stopped reading: the connection is ended and built again.
constexpr int kStallSeconds = 10;
constexpr const char *kStallTimerName = "TRC_STALL";

struct Outbound {
    uint8_t bytes[kOutboundQueueBytes];
    std::size_t head;  // first unwritten byte
    std::size_t len;   // unwritten bytes from head on
    zt_thread stall_task;
};

// Whole messages that arrived together and change the same range are
// applied under one hold of the library lock; the first is read into
// recv_buf as usual, the rest ahead into these slots before the lock is
// taken. One hold changes one range by at most a delete (first), two window
// updates and two period messages.
constexpr int kChangeSetDeletes = 1;
constexpr int kChangeSetWindows = 2;
constexpr int kChangeSetPeriodMessages = 2;
constexpr int kChangeSetMessages = kChangeSetDeletes + kChangeSetWindows + kChangeSetPeriodMessages;
// Reading ahead takes the next message from the socket even when it starts
// the next change, which the same call then applies in a hold of its own;
// one call applies at most this many changes, the last of which reads
// ahead only what joins it, so the loop gets its turn during a flood.
constexpr int kChangeSetsPerCall = 64;

struct ChangeSetAhead {
    uint8_t msgs[kChangeSetMessages - 1][TR_MSG_MAX_LEN];
    uint16_t lens[kChangeSetMessages - 1];
};

// What the client keeps beside each handler. tr_client_handler_create
// allocates it in the same block, right after the handler, so it lives and
// goes with the handler. A handler built elsewhere (the record is public)
// has no such block: side_of tells the two apart.
struct HandlerSide {
    Outbound out;                      // guarded by the library lock
    ChangeSetAhead ahead;              // loop thread only
    tr_client_handler *next_created;  // the set of created handlers, under its own mutex
};
constexpr std::size_t kSideOffset =
    (sizeof(tr_client_handler) + alignof(HandlerSide) - 1) / alignof(HandlerSide) * alignof(HandlerSide);

// The handler's side block, or null for a handler that
// tr_client_handler_create did not make (or that is freed): the transport
// then writes each message whole or fails, and reads one message at a time.
// Any thread; creation and deletion of other handlers may run meanwhile.
HandlerSide *side_of(tr_client_handler *handler);
// Enter a handler into the set once its block is ready, and take it out
// before the block is freed.
void note_handler_created(tr_client_handler *handler);
void note_handler_freed(tr_client_handler *handler);

// Writes the whole message at once or queues what the socket did not take;
// false (errno set, `*written` what the socket was given: -1 when nothing)
// when the socket refused it outright or the queue cannot take it whole.
// Under the library lock; never waits. A handler without a side block has
// no queue: the message is written whole, or nothing of it when the socket
// cannot take it at once (EAGAIN).
bool outbound_send(tr_client_handler *handler, int fd, const uint8_t *msg, std::size_t len, int *written);
// Writes what the socket takes of the queue; the loop thread's writable
// event. Under the library lock.
void outbound_flush(tr_client_handler *handler, int fd);
// Bytes waiting in the queue (under the library lock); 0 without a queue.
std::size_t outbound_queued(tr_client_handler *handler);
// Empties the queue and stops its stall timer: the connection is over.
// Under the library lock.
void outbound_clear(tr_client_handler *handler);
// The message client's writable event: drains the queue.
int tr_client_write_ready(struct message_client *mc, void *arg, int fd);

// The end of a connection, whether the server went, was refused or stopped
// reading: not connected, queue emptied, message client stopped, reconnect
// scheduled and every binding flagged for resend. Loop thread.
void connection_lost(tr_client_handler *handler);

// Binds the message client's later starts to this start's client address
// (TR_CLIENT_ADDR_PREFIX and a random token chosen now); without random
// bytes the client connects unbound.
void choose_client_address(struct message_client *mc);

// Schedules the resend timer of the library's client (g_trl_top.client)
// after `delay` seconds; does nothing while there is no client.
void arm_resend_timer(int delay);

// Flags an entry for resend; keeps resend_count equal to the number of
// flagged entries. Runs under the library lock (checked in debug builds).
void flag_for_resend(trl_apply_info *entry);

// Frees the data of every pending item and unlinks it.
void empty_pending(tr_client_handler *handler);

// Copies a NUL-terminated name into a fixed field of `size` bytes, zero
// padded, keeping the last byte NUL.
void copy_name(char *field, std::size_t size, const char *name);

}  // namespace trl::detail

#endif  // TRL_CLIENT_TR_CLIENT_INTERNAL_H
