// Host stand-in of the platform message client: one connection at a time to
// an AF_UNIX stream socket (bound first to a local address when one is set),
// watched by the event loop, with the connected, disconnected, writable and
// readable events delivered on the loop thread. State lives
// under the master's lock; user callbacks are always called without it.
#include "zt_message_client.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "zt_loop.h"

using trl::host::IoWatch;

namespace {

enum class State { Idle, Connecting, Connected };

constexpr size_t kPathRoom = sizeof(sockaddr_un{}.sun_path);
constexpr int kEventSlots = 4;

// One readable event reads every whole message that has arrived, up to this
// many, so a fast peer is kept up with and other sockets still get a turn.
constexpr int kReadsPerEvent = 64;
// The platform's messages open with a 16-byte header whose bytes 10-11 give
// the whole message's length, big-endian.
constexpr int kFrameHeaderLen = 16;
constexpr int kFrameLenOffset = 10;

}  // namespace

struct message_client_impl {
    IoWatch watch;
    message_client *mc = nullptr;
    uint32_t kind = 0;
    char path[kPathRoom] = {};
    bool path_set = false;
    bool path_too_long = false;
    message_client_callback callbacks[kEventSlots] = {};
    State state = State::Idle;
    bool read_registered = false;
    bool write_wanted = false;  // one writable event asked for
    bool disposed = false;
    char local_addr[kPathRoom] = {};
    size_t local_len = 0;  // 0: connect unbound
    uint64_t conn_gen = 0;  // changes whenever a connection begins or ends
    int retired_fd = -1;    // last ended connection, shut down, closed at the next start
};

namespace {

void set_sock(message_client *mc, int fd) { __atomic_store_n(&mc->sock, fd, __ATOMIC_RELEASE); }
int get_sock(message_client *mc) { return __atomic_load_n(&mc->sock, __ATOMIC_ACQUIRE); }

void close_keep_errno(int fd) {
    const int saved = errno;
    close(fd);
    errno = saved;
}

// Ends the current connection (lock held). The descriptor is shut down so the
// peer sees end of stream and any writer still holding the number fails, and
// kept open until the next start so that number is not reused meanwhile. A
// descriptor reported invalid is no longer ours and is left alone.
void end_connection_locked(message_client_impl *impl, bool fd_is_ours = true) {
    zt_thread_master *m = impl->watch.master.load(std::memory_order_acquire);
    const int fd = get_sock(impl->mc);
    if (m != nullptr) trl::host::watch_disarm_locked(m, &impl->watch);
    if (fd >= 0 && fd_is_ours) {
        shutdown(fd, SHUT_RDWR);
        if (impl->retired_fd >= 0) close(impl->retired_fd);
        impl->retired_fd = fd;
    }
    set_sock(impl->mc, -1);
    impl->state = State::Idle;
    impl->read_registered = false;
    impl->write_wanted = false;
    ++impl->conn_gen;
}

// True when a whole message is waiting, so that one more read callback will
// not wait for the rest. A length below the header's own counts as whole:
// the callback reads the header and refuses it.
bool whole_message_waiting(int fd) {
    int avail = 0;
    if (ioctl(fd, FIONREAD, &avail) != 0 || avail < kFrameHeaderLen) return false;
    unsigned char header[kFrameHeaderLen];
    if (recv(fd, header, sizeof header, MSG_PEEK | MSG_DONTWAIT) != kFrameHeaderLen) return false;
    const int len = (header[kFrameLenOffset] << 8) | header[kFrameLenOffset + 1];
    return avail >= len;
}

short watch_events(const message_client_impl *impl) {
    const bool reading = impl->read_registered && impl->callbacks[MESSAGE_CLIENT_EVENT_READABLE] != nullptr;
    // Without reading, only hang-up and errors are watched: a half-closed peer
    // with unread data would otherwise keep poll awake forever.
    short events = reading ? static_cast<short>(POLLIN | POLLRDHUP) : 0;
    if (impl->write_wanted) events = static_cast<short>(events | POLLOUT);
    return events;
}

// Binds a new socket to the local address, if one is set; a refused address
// leaves it unbound.
void bind_local(const char *addr, size_t len, int fd) {
    if (len == 0) return;
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    std::memcpy(local.sun_path, addr, len);
    const int saved = errno;
    (void)bind(fd, reinterpret_cast<const sockaddr *>(&local),
               static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len));
    errno = saved;
}

// Ends the connection of generation `gen` and reports event 1 (lock held on
// entry, released on return).
int disconnect(message_client_impl *impl, std::unique_lock<std::mutex> &lock, bool fd_is_ours = true) {
    end_connection_locked(impl, fd_is_ours);
    auto cb = reinterpret_cast<message_client_disconnect_fn>(impl->callbacks[MESSAGE_CLIENT_EVENT_DISCONNECTED]);
    message_client *mc = impl->mc;
    lock.unlock();
    if (cb == nullptr) return 0;
    cb(mc);
    return 1;
}

int on_ready(IoWatch *w, short revents) {
    auto *impl = static_cast<message_client_impl *>(w->owner);
    zt_thread_master *m = w->master.load(std::memory_order_acquire);
    if (m == nullptr) return 0;
    std::unique_lock<std::mutex> lock(m->mu);
    if (impl->disposed || impl->state == State::Idle) return 0;
    message_client *mc = impl->mc;
    const int fd = get_sock(mc);

    if (revents & POLLNVAL) return disconnect(impl, lock, false);

    if (impl->state == State::Connecting) {
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err != 0 || (revents & POLLERR)) return disconnect(impl, lock);
        impl->state = State::Connected;
        // Connected: plain calls on the socket block as users expect; our own
        // transfers pass MSG_DONTWAIT and wait with poll.
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        trl::host::watch_arm_locked(m, w, fd, watch_events(impl));
        auto cb = reinterpret_cast<message_client_event_fn>(impl->callbacks[MESSAGE_CLIENT_EVENT_CONNECTED]);
        void *arg = mc->user_data;
        lock.unlock();
        if (cb == nullptr) return 0;
        cb(mc, arg, fd);
        return 1;
    }

    const bool ended = (revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0;
    int ran = 0;
    if (impl->write_wanted && (revents & POLLOUT) && !ended) {
        // One report per registration; the callback registers again if it
        // still has data to write.
        impl->write_wanted = false;
        trl::host::watch_arm_locked(m, w, fd, watch_events(impl));
        auto write_cb = reinterpret_cast<message_client_event_fn>(impl->callbacks[MESSAGE_CLIENT_EVENT_WRITABLE]);
        if (write_cb != nullptr) {
            const uint64_t gen = impl->conn_gen;
            void *arg = mc->user_data;
            lock.unlock();
            write_cb(mc, arg, fd);
            lock.lock();
            ran = 1;
            if (impl->disposed || impl->conn_gen != gen || impl->state != State::Connected) return ran;
        }
    }
    auto read_cb = reinterpret_cast<message_client_event_fn>(impl->callbacks[MESSAGE_CLIENT_EVENT_READABLE]);
    const bool reading = impl->read_registered && read_cb != nullptr;
    if (reading && (revents & POLLIN)) {
        if (ended) {
            // Hang-up with data still buffered: report the data first, and
            // the end only once nothing is left to read.
            char byte;
            const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 0) return ran + disconnect(impl, lock);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return ran;
                return ran + disconnect(impl, lock);
            }
        }
        const uint64_t gen = impl->conn_gen;
        // The first read is offered whatever has arrived; further ones only
        // while a whole message is waiting, so none of them waits.
        for (int calls = 1;; ++calls) {
            void *arg = mc->user_data;
            lock.unlock();
            const int result = read_cb(mc, arg, fd);
            lock.lock();
            // The callback may have stopped, restarted or deleted the client.
            if (impl->disposed || impl->conn_gen != gen || impl->state != State::Connected) return ran + calls;
            if (result < 0) return ran + calls + disconnect(impl, lock);
            read_cb = reinterpret_cast<message_client_event_fn>(impl->callbacks[MESSAGE_CLIENT_EVENT_READABLE]);
            if (calls >= kReadsPerEvent || read_cb == nullptr || !whole_message_waiting(fd)) return ran + calls;
        }
    }
    if (ended) return ran + disconnect(impl, lock);
    return ran;
}

void release_client(IoWatch *w) {
    auto *impl = static_cast<message_client_impl *>(w->owner);
    if (impl->retired_fd >= 0) close(impl->retired_fd);
    const int fd = get_sock(impl->mc);
    if (fd >= 0) close(fd);
    delete impl->mc;
    delete impl;
}

}  // namespace

extern "C" {

message_client *message_client_create(zt_thread_master *master, uint32_t kind) {
    if (master == nullptr) return nullptr;
    auto *mc = new (std::nothrow) message_client{};
    auto *impl = new (std::nothrow) message_client_impl;
    if (mc == nullptr || impl == nullptr) {
        delete mc;
        delete impl;
        return nullptr;
    }
    mc->sock = -1;
    mc->err_no_recv_set = 0;
    mc->impl = impl;
    impl->mc = mc;
    impl->kind = kind;
    impl->watch.owner = impl;
    impl->watch.on_ready = on_ready;
    std::lock_guard<std::mutex> lock(master->mu);
    trl::host::watch_attach_locked(master, &impl->watch);
    return mc;
}

void message_client_set_style_domain(message_client *mc, const char *path) {
    if (mc == nullptr) return;
    message_client_impl *impl = mc->impl;
    zt_thread_master *m = impl->watch.master.load(std::memory_order_acquire);
    std::unique_lock<std::mutex> lock;
    if (m != nullptr) lock = std::unique_lock<std::mutex>(m->mu);
    impl->path_set = path != nullptr && path[0] != '\0';
    impl->path_too_long = impl->path_set && std::strlen(path) >= kPathRoom;
    if (impl->path_set && !impl->path_too_long)
        std::memcpy(impl->path, path, std::strlen(path) + 1);
    else
        impl->path[0] = '\0';
}

void message_client_set_callback(message_client *mc, int event, message_client_callback cb) {
    if (mc == nullptr || event < 0 || event >= kEventSlots) return;
    message_client_impl *impl = mc->impl;
    zt_thread_master *m = impl->watch.master.load(std::memory_order_acquire);
    if (m == nullptr) {
        impl->callbacks[event] = cb;
        return;
    }
    std::lock_guard<std::mutex> lock(m->mu);
    impl->callbacks[event] = cb;
    if (impl->state == State::Connected)
        trl::host::watch_arm_locked(m, &impl->watch, get_sock(mc), watch_events(impl));
}

int message_client_start(message_client *mc) {
    if (mc == nullptr) {
        errno = EINVAL;
        return -1;
    }
    message_client_impl *impl = mc->impl;
    zt_thread_master *m = impl->watch.master.load(std::memory_order_acquire);
    if (m == nullptr) {
        errno = EINVAL;
        return -1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    char local[kPathRoom];
    size_t local_len = 0;
    {
        std::lock_guard<std::mutex> lock(m->mu);
        if (m->finished) {
            errno = ECANCELED;
            return -1;
        }
        if (impl->state != State::Idle) return 0;
        if (impl->path_too_long) {
            errno = ENAMETOOLONG;
            return -1;
        }
        if (!impl->path_set) {
            errno = EINVAL;
            return -1;
        }
        std::memcpy(addr.sun_path, impl->path, sizeof addr.sun_path);
        // The ended connection's socket still holds the local address.
        if (impl->retired_fd >= 0 && impl->local_len != 0) {
            close(impl->retired_fd);
            impl->retired_fd = -1;
        }
        local_len = impl->local_len;
        std::memcpy(local, impl->local_addr, sizeof local);
    }

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    bind_local(local, local_len, fd);
    // A local connect completes or fails at once; EAGAIN (backlog full) is a
    // failure to retry later, not a connection in progress.
    if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 && errno != EINPROGRESS &&
        errno != EINTR) {
        close_keep_errno(fd);
        return -1;
    }

    std::lock_guard<std::mutex> lock(m->mu);
    if (m->finished || impl->disposed || impl->state != State::Idle) {
        // Finished, or another thread's start won meanwhile.
        close(fd);
        if (impl->state != State::Idle) return 0;
        errno = ECANCELED;
        return -1;
    }
    if (impl->retired_fd >= 0) {
        close(impl->retired_fd);
        impl->retired_fd = -1;
    }
    set_sock(mc, fd);
    impl->state = State::Connecting;
    impl->read_registered = false;
    ++impl->conn_gen;
    // Writable means connected: the loop reports it at its next turn.
    trl::host::watch_arm_locked(m, &impl->watch, fd, POLLOUT);
    return 0;
}

int message_client_read_register(message_client *mc) {
    if (mc == nullptr) return -1;
    message_client_impl *impl = mc->impl;
    zt_thread_master *m = impl->watch.master.load(std::memory_order_acquire);
    if (m == nullptr) return -1;
    std::lock_guard<std::mutex> lock(m->mu);
    if (impl->state == State::Idle || impl->callbacks[MESSAGE_CLIENT_EVENT_READABLE] == nullptr) return -1;
    impl->read_registered = true;
    if (impl->state == State::Connected)
        trl::host::watch_arm_locked(m, &impl->watch, get_sock(mc), watch_events(impl));
    return 0;
}

int message_client_write_register(message_client *mc) {
    if (mc == nullptr) return -1;
    message_client_impl *impl = mc->impl;
    zt_thread_master *m = impl->watch.master.load(std::memory_order_acquire);
    if (m == nullptr) return -1;
    std::lock_guard<std::mutex> lock(m->mu);
    if (impl->state != State::Connected || impl->callbacks[MESSAGE_CLIENT_EVENT_WRITABLE] == nullptr) return -1;
    if (!impl->write_wanted) {
        impl->write_wanted = true;
        trl::host::watch_arm_locked(m, &impl->watch, get_sock(mc), watch_events(impl));
    }
    return 0;
}

int message_client_set_local_address(message_client *mc, const char *addr, size_t len) {
    if (mc == nullptr || len > kPathRoom || (len > 0 && addr == nullptr)) return -1;
    message_client_impl *impl = mc->impl;
    zt_thread_master *m = impl->watch.master.load(std::memory_order_acquire);
    std::unique_lock<std::mutex> lock;
    if (m != nullptr) lock = std::unique_lock<std::mutex>(m->mu);
    if (len > 0) std::memcpy(impl->local_addr, addr, len);
    impl->local_len = len;
    return 0;
}

int message_client_stop(message_client *mc) {
    if (mc == nullptr) return -1;
    message_client_impl *impl = mc->impl;
    zt_thread_master *m = impl->watch.master.load(std::memory_order_acquire);
    std::unique_lock<std::mutex> lock;
    if (m != nullptr) lock = std::unique_lock<std::mutex>(m->mu);
    if (impl->state != State::Idle) end_connection_locked(impl);
    return 0;
}

void message_client_delete(message_client *mc) {
    if (mc == nullptr) return;
    message_client_impl *impl = mc->impl;
    zt_thread_master *m = impl->watch.master.load(std::memory_order_acquire);
    {
        std::unique_lock<std::mutex> lock;
        if (m != nullptr) lock = std::unique_lock<std::mutex>(m->mu);
        if (impl->state != State::Idle) end_connection_locked(impl);
        impl->disposed = true;
    }
    trl::host::watch_dispose(&impl->watch, release_client);
}

}  // extern "C"
