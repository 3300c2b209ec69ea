// The outbound queue: a message the socket cannot take at once waits here,
// in order, and the loop thread writes it when the socket is writable. A
// sender never waits for the server and holds the library lock only to
// write what the socket takes now or to queue the rest. A full queue refuses
// a message whole and leaves the connection as it is; a server that takes
// nothing from a non-empty queue for kStallSeconds is taken for stopped and
// its connection ends.
#include <cerrno>
#include <cstring>

#include <sys/socket.h>

#include "client/tr_client_internal.h"
#include "base/trl_lock.h"
#include "base/trl_log.h"
#include "trl/records.h"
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
void arm_stall_timer(tr_client_handler *handler) {
    zt_thread_insert_timer(handler->client->master, &side_of(handler)->out.stall_task, stall_timer, handler,
                           kStallSeconds, kStallTimerName);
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
        if (side_of(handler)->out.len == 0 || handler->connected == 0) return 0;
    }
    TRL_LOG_DETAIL("[TRL]:Server read nothing for %d seconds.\n", kStallSeconds);
    connection_lost(handler);
    return 0;
}

}  // namespace

bool outbound_send(tr_client_handler *handler, int fd, const uint8_t *msg, std::size_t len, int *written) {
    assert_library_lock_held();
    Outbound &q = side_of(handler)->out;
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
    arm_stall_timer(handler);
    return true;
}

void outbound_flush(tr_client_handler *handler, int fd) {
    assert_library_lock_held();
    Outbound &q = side_of(handler)->out;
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
    if (progress) arm_stall_timer(handler);
}

std::size_t outbound_queued(tr_client_handler *handler) { return side_of(handler)->out.len; }

void outbound_clear(tr_client_handler *handler) {
    assert_library_lock_held();
    Outbound &q = side_of(handler)->out;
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
