// Internals shared by the client's sources: timer delays, trace points, the
// server socket path, and the small steps that more than one file needs
// (arming the resend timer, flagging a binding, emptying the pending list).
#ifndef TRL_CLIENT_TR_CLIENT_INTERNAL_H
#define TRL_CLIENT_TR_CLIENT_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "trl.h"
#include "trl/tr_protocol.h"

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
