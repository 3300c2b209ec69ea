// The outbound queue: a message the socket cannot take at once waits here,
// in order, and the loop thread writes it when the socket is writable. A
// sender never waits for the server and holds the library lock only to
// write what the socket takes now or to queue the rest. A full queue refuses
// a message whole and leaves the connection as it is; a server that takes
// nothing from a non-empty queue for kStallSeconds is taken for stopped and
// its connection ends. A handler without a queue (one the library did not
// create) has its messages written whole or refused.
#include <cerrno>
#include <cstring>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "client/tr_client_internal.h"
#include "base/trl_lock.h"
#include "base/trl_log.h"
#include "trl.h"
#include "zt_message_client.h"
#include "zt_thread.h"

namespace trl::detail {
namespace {

// Writes what the socket takes now: the count, 0 when it takes nothing, -1
// (errno set) when the connection is broken.
long write_some(int fd, const uint8_t *p, std::size_t len) {
    for (;;) {
        const ssize_t n = send(fd, p, len, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

int stall_timer(struct zt_thread *task);

// The server has taken something (or the queue just filled): it gets
// kStallSeconds again.
void arm_stall_timer(tr_client_handler *handler, Outbound &q) {
    zt_thread_insert_timer(handler->client->master, &q.stall_task, stall_timer, handler, kStallSeconds,
                           kStallTimerName);
}

// Room kept free beside a message when judging whether the socket takes it
// whole at once: the kernel charges each piece of a message with its own
// overhead and rounding, which can double a small message.
constexpr long kSendSlack = 1024;

// True when the socket takes `len` more bytes without waiting. The kernel
// makes a writer wait once the bytes it has queued reach the buffer size;
// without those counts, poll's writable test decides.
bool takes_at_once(int fd, std::size_t len) {
    int queued = 0;
    int size = 0;
    socklen_t size_len = sizeof size;
    if (ioctl(fd, SIOCOUTQ, &queued) == 0 && getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &size_len) == 0)
        return static_cast<long>(queued) + 2L * static_cast<long>(len) + kSendSlack < static_cast<long>(size);
    pollfd p{fd, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

// Without a queue: the whole message in one write, or nothing of it (EAGAIN)
// when the socket cannot take it at once, so that the caller never waits on
// the peer under the lock and the stream stays at a message boundary.
bool write_whole(int fd, const uint8_t *msg, std::size_t len, int *written) {
    if (!takes_at_once(fd, len)) {
        *written = -1;
        errno = EAGAIN;
        return false;
    }
    *written = writen(fd, msg, static_cast<int>(len));
    return *written == static_cast<int>(len);
}

void append(Outbound &q, const uint8_t *p, std::size_t len) {
    if (q.head + q.len + len > sizeof q.bytes) {
        std::memmove(q.bytes, q.bytes + q.head, q.len);
        q.head = 0;
    }
    std::memcpy(q.bytes + q.head + q.len, p, len);
    q.len += len;
}

int stall_timer(struct zt_thread *task) {
    auto *handler = static_cast<tr_client_handler *>(task->arg);
    {
        LibraryLock lock;
        HandlerSide *side = side_of(handler);
        if (side == nullptr || side->out.len == 0 || handler->connected == 0) return 0;
    }
    TRL_LOG_DETAIL("[TRL]:Server read nothing for %d seconds.\n", kStallSeconds);
    connection_lost(handler);
    return 0;
}

}  // namespace

bool outbound_send(tr_client_handler *handler, int fd, const uint8_t *msg, std::size_t len, int *written) {
    assert_library_lock_held();
    HandlerSide *side = side_of(handler);
    if (side == nullptr) return write_whole(fd, msg, len, written);
    Outbound &q = side->out;
    *written = -1;
    if (q.len != 0) {
        // Behind queued bytes: order is kept by queueing the whole message.
        if (q.len + len > sizeof q.bytes) {
            errno = EAGAIN;
            return false;
        }
        append(q, msg, len);
        return true;
    }
    const long n = write_some(fd, msg, len);
    if (n < 0) return false;
    *written = static_cast<int>(n);
    if (static_cast<std::size_t>(n) == len) return true;
    // The rest of one message always fits an empty queue.
    append(q, msg + n, len - static_cast<std::size_t>(n));
    message_client_write_register(handler->mc);
    arm_stall_timer(handler, q);
    return true;
}

void outbound_flush(tr_client_handler *handler, int fd) {
    assert_library_lock_held();
    HandlerSide *side = side_of(handler);
    if (side == nullptr) return;
    Outbound &q = side->out;
    bool progress = false;
    while (q.len != 0) {
        const long n = write_some(fd, q.bytes + q.head, q.len);
        // A broken connection is the message client's to report.
        if (n < 0) return;
        if (n == 0) break;
        progress = true;
        q.head += static_cast<std::size_t>(n);
        q.len -= static_cast<std::size_t>(n);
    }
    if (q.len == 0) {
        q.head = 0;
        zt_thread_cancel(&q.stall_task);
        return;
    }
    message_client_write_register(handler->mc);
    if (progress) arm_stall_timer(handler, q);
}

std::size_t outbound_queued(tr_client_handler *handler) {
    HandlerSide *side = side_of(handler);
    return side == nullptr ? 0 : side->out.len;
}

void outbound_clear(tr_client_handler *handler) {
    assert_library_lock_held();
    HandlerSide *side = side_of(handler);
    if (side == nullptr) return;
    Outbound &q = side->out;
    q.head = q.len = 0;
    zt_thread_cancel(&q.stall_task);
}

int tr_client_write_ready(struct message_client *mc, void *arg, int fd) {
    (void)arg;
    if (mc == nullptr) return -1;
    auto *handler = static_cast<tr_client_handler *>(mc->user_data);
    LibraryLock lock;
    if (handler->connected != 0) outbound_flush(handler, fd);
    return 0;
}

}  // namespace trl::detail
