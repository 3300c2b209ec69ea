// Taking connections off the two listening sockets, and shedding them while
// the process is out of descriptors.
#include "trserv_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "control_protocol.h"
#include "monotonic_clock.h"
#include "trserv_log.h"
#include "trserv_socket_dir.h"
#include "trserv_spare_fd.h"

namespace trl::tools {

using common::monotonic_ms;

namespace {

bool out_of_descriptors(int err) { return err == EMFILE || err == ENFILE; }

// Connections taken (accepted or shed) from one listening socket in a turn:
// whatever connects faster than that waits for later turns, so that processes
// connecting in a loop cannot keep the server from its clients and operators.
constexpr int kAcceptsPerTurn = 64;

}  // namespace

Server::Shed Server::shed_connection(int listen_fd) {
    if (spare_fd_ < 0) return Shed::kNoSpare;
    close(spare_fd_);
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) close(fd);
    spare_fd_ = open_spare();
    return fd >= 0 ? Shed::kClosedOne : Shed::kNoneWaiting;
}

void Server::accept_clients() {
    for (int turn = 0; turn < kAcceptsPerTurn; ++turn) {
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return;
            if (!out_of_descriptors(err)) {
                log_line("accept: %s", std::strerror(err));
                return;
            }
            // A connection left in the backlog keeps the socket readable:
            // take it off and close it (the library retries every second),
            // or let the socket rest when no descriptor is spare.
            const Shed shed = shed_connection(listen_fd_);
            if (shed == Shed::kNoneWaiting) return;
            log_line("accept: %s: %s", std::strerror(err),
                     shed == Shed::kClosedOne ? "connection closed at once" : "not accepting for a second");
            if (shed == Shed::kClosedOne) continue;
            listen_paused_until_ms_ = monotonic_ms() + 1000;
            return;
        }
        auto c = std::make_unique<Client>();
        c->fd = fd;
        c->id = next_id_++;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) c->peer_pid = cred.pid;
        c->token = peer_token(fd);
        log_line("client #%llu connected (process %d)", static_cast<unsigned long long>(c->id),
                 static_cast<int>(c->peer_pid));
        clients_.push_back(std::move(c));
    }
}

void Server::accept_controls() {
    for (int turn = 0; turn < kAcceptsPerTurn; ++turn) {
        bool on_spare = false;
        int fd = accept4(control_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0 && out_of_descriptors(errno)) {
            // Clients hold every descriptor: the operator gets the one kept
            // for this, so that the server stays answerable. While it is
            // lent, further operators wait in the backlog (one command each
            // is soon answered) and the socket is not polled meanwhile.
            if (control_spare_fd_ < 0) {
                control_waits_ = true;
                return;
            }
            close(control_spare_fd_);
            control_spare_fd_ = -1;
            fd = accept4(control_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            on_spare = fd >= 0;
            if (fd < 0) control_spare_fd_ = open_spare();
        }
        if (fd < 0) return;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
            log_line("control connection of user %d refused", static_cast<int>(cred.uid));
            const std::string refused = std::string(control::kErrorHead) + "permission denied\n";
            (void)!send(fd, refused.data(), refused.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            close(fd);
            continue;
        }
        auto k = std::make_unique<Control>();
        k->fd = fd;
        k->on_spare = on_spare;
        controls_.push_back(std::move(k));
    }
}

}  // namespace trl::tools
