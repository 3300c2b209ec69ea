// Message transport over the connection handler: framing and writing a
// payload already encoded in the send buffer, the client-info message, and
// reading one whole message and dispatching it to its parser and callback.
#include <cerrno>
#include <cstdint>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "client/tr_client_internal.h"
#include "client/trl_watch_internal.h"
#include "base/be.h"
#include "base/trl_lock.h"
#include "base/trl_log.h"
#include "store/trl_search.h"
#include "trl.h"
#include "zt_log.h"
#include "zt_message_client.h"

namespace {

// The header's total length, bytes 10-11, big-endian.
constexpr int kHeaderLenOffset = 10;

// Room kept free beside a message when judging whether it fits the send
// buffer: the kernel charges each piece of a message with its own overhead
// and rounding, which can double a small message.
constexpr int kSendSlack = 1024;

// True when the socket takes `total` bytes at once. A full send buffer on a
// local socket means the server has stopped reading, and waiting for it
// would hold the library lock (and every question) for as long as it stays
// stopped. The kernel makes a writer wait only once the bytes it has queued
// reach the buffer size; without those counts, poll's writable test (a
// quarter of the buffer in use at most) decides.
bool send_would_not_wait(int fd, uint32_t total) {
    int queued = 0;
    int size = 0;
    socklen_t len = sizeof size;
    if (ioctl(fd, SIOCOUTQ, &queued) == 0 && getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &len) == 0)
        return static_cast<long>(queued) + 2L * total + kSendSlack < static_cast<long>(size);
    pollfd p{fd, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

// A server that is reading but slower than a burst of binds drains its
// buffer within a millisecond or two; one that has stopped does not. Waiting
// that long, and no longer, tells the two apart without holding questions up.
constexpr int kSendGraceMs = 2;

bool send_has_room(int fd, uint32_t total) {
    for (int waited = 0; !send_would_not_wait(fd, total); ++waited) {
        if (waited == kSendGraceMs) return false;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 1);
    }
    return true;
}

}  // namespace

using namespace trl::detail;

extern "C" {

int tr_client_send_message(tr_client_handler *handler, uint32_t word0, uint32_t word1, uint16_t type,
                           uint16_t payload_len, uint32_t *seq_out) {
    // A refused message uses up its number as well; 0 is never sent.
    uint32_t seq = handler->seq + 1;
    if (seq == 0) seq = 1;
    handler->seq = seq;

    // The header is encoded first, so that send_buf always holds the header
    // of the last message asked for, even one refused below for its length.
    // The length field keeps 16 bits; the check uses the wide sum, so that a
    // payload length near 65535 cannot wrap below the limit.
    uint32_t total = static_cast<uint32_t>(payload_len) + TR_MSG_HEADER_LEN;
    tr_msg_header header{};
    header.word0 = word0;
    header.word1 = word1;
    header.type = type;
    header.len = static_cast<uint16_t>(total);
    header.seq = seq;
    uint8_t *cursor = handler->send_buf;
    uint16_t room = TR_MSG_MAX_LEN;
    tr_encode_header(&cursor, &room, &header);
    if (total > TR_MSG_MAX_LEN) {
        pal_trace_sf(0, kTraceFile, kTraceSendTooLong);
        return -1;
    }

    // The message client may end the connection on the loop thread while an
    // application thread sends; it writes the descriptor atomically.
    int fd = __atomic_load_n(&handler->mc->sock, __ATOMIC_ACQUIRE);
    int written = -1;
    if (fd < 0) {
        errno = EBADF;
    } else if (!send_has_room(fd, total)) {
        errno = EAGAIN;
    } else {
        written = writen(fd, handler->send_buf, static_cast<int>(total));
    }
    if (written != static_cast<int>(total)) {
        int err = errno;
        TRL_LOG_DETAIL("[TRL]:Failed to write, %d, %d.\n", written, err);
        // The connection is over: the server has stopped reading or is gone,
        // or part of a message went out and its stream is no longer at a
        // message boundary. Marking it broken under the lock makes later
        // senders fail at once instead of trying again in turn; shutting the
        // socket down makes the message client report the loss, upon which
        // the library reconnects and binds again.
        {
            LibraryLock lock;
            handler->connected = 0;
        }
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
        return -1;
    }
    if (seq_out != nullptr) *seq_out = seq;
    return 0;
}

int tr_client_send_client_info(tr_client_handler *handler) {
    if (handler == nullptr) return -1;
    LibraryLock lock;
    if (handler->connected == 0) return -1;
    TRL_LOG_MSG("[TRL]:Send client info message %s.\n", g_trl_top.info.name);

    uint8_t *cursor = handler->send_buf + TR_MSG_HEADER_LEN;
    uint16_t room = static_cast<uint16_t>(handler->send_size - TR_MSG_HEADER_LEN);
    int32_t len = tr_encode_client_info(&cursor, &room, &g_trl_top.info);
    if (len < 0) {
        TRL_LOG_DETAIL("[TRL]:Failed to encode, %d.\n", static_cast<int>(len));
        return len;
    }
    uint32_t seq = 0;
    return tr_client_send_message(handler, 0, 0, TR_MSG_CLIENT_INFO, static_cast<uint16_t>(len), &seq);
}

int tr_client_read(tr_client_handler *handler, int fd) {
    handler->recv_len = 0;
    handler->recv_pos = handler->recv_buf;

    int got = readn(fd, handler->recv_buf, TR_MSG_HEADER_LEN);
    if (got < TR_MSG_HEADER_LEN) {
        TRL_LOG_DETAIL("[TRL]:Failed to read, %d.\n", got);
        return -1;
    }
    uint16_t len = get_u16(handler->recv_buf + kHeaderLenOffset);
    if (len > TR_MSG_MAX_LEN) {
        pal_trace_sf(0, kTraceFile, kTraceRecvTooLong);
        return -1;
    }
    if (len < TR_MSG_HEADER_LEN) return -1;
    if (len == TR_MSG_HEADER_LEN) {
        TRL_LOG_DETAIL("[TRL]:Only head, %d.\n", TR_MSG_HEADER_LEN);
        handler->recv_len = TR_MSG_HEADER_LEN;
        return TR_MSG_HEADER_LEN;
    }

    int want = len - TR_MSG_HEADER_LEN;
    got = readn(fd, handler->recv_buf + TR_MSG_HEADER_LEN, want);
    if (got <= 0) {
        TRL_LOG_DETAIL("[TRL]:Failed to read, %d.\n", got);
        return got;
    }
    // readn delivers the whole count or fails.
    handler->recv_len = len;
    return len;
}

int tr_client_read_msg(struct message_client *mc, void *arg, int fd) {
    (void)arg;
    if (mc == nullptr) {
        tr_debug_msg("Error, tr_client_read_msg, MC NULL.\n");
        return -1;
    }
    auto *handler = static_cast<tr_client_handler *>(mc->user_data);
    tr_client *client = handler->client;
    TRL_LOG_MSG("[TRL]:Recv message.\n");

    int got = tr_client_read(handler, fd);
    if (got <= 0) {
        TRL_LOG_DETAIL("[TRL]:Failed to read, %d.\n", got);
        return got;
    }

    tr_msg_header header{};
    int32_t rc = tr_decode_header(&handler->recv_pos, &handler->recv_len, &header);
    if (rc < 0) {
        TRL_LOG_DETAIL("[TRL]:Failed to decode, %d.\n", static_cast<int>(rc));
        return -1;
    }
    // Types the library does not receive (and unknown ones) are read and dropped.
    if (header.type >= TR_MSG_TYPE_COUNT) return got;
    tr_msg_parser parser = client->parsers[header.type];
    tr_msg_callback callback = client->callbacks[header.type];
    if (parser == nullptr || callback == nullptr) return got;

    client->parse_status = 0;
    if (header.type == TR_MSG_PERIOD_UPDATE || header.type == TR_MSG_PERIOD_DEL) {
        // Every record of a period message names the same range: applied
        // under one hold of the lock, the range is searched for once.
        LibraryLock lock;
        SameNameRun run;
        rc = parser(&handler->recv_pos, &handler->recv_len, &header, handler, callback);
    } else {
        rc = parser(&handler->recv_pos, &handler->recv_len, &header, handler, callback);
    }
    // Watches see the message whole, also when a later record failed.
    watch_updates_applied();
    if (client->parse_status != 0) {
        TRL_LOG_DETAIL("[TRL]:Failed to parse, %d, %d.\n", static_cast<int>(rc),
                       static_cast<int>(client->parse_status));
        return -1;
    }
    return got;
}

}  // extern "C"
