// Each client's I/O and its limits: whole messages read from its socket,
// output written through its bounded queue, pausing the reading of a client
// that reads slowly, dropping one that takes nothing, and the bound on all
// queues together.
#include "trserv_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "trl/tr_protocol.h"
#include "monotonic_clock.h"
#include "trserv_log.h"
#include "trserv_wire.h"

namespace trl::tools {

using common::monotonic_ms;

namespace {

// The errors of a peer that closed its end: an application that exits with
// answers unread resets the connection (ECONNRESET), and a write after its
// close fails with EPIPE. It left; the server did not end it.
bool peer_left(int err) { return err == ECONNRESET || err == EPIPE; }

}  // namespace

void Server::read_client(Client &c) {
    uint8_t buf[16384];
    const ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) {
        disconnected(c);
        return;
    }
    if (n < 0) {
        if (peer_left(errno)) {
            disconnected(c);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            drop(c, std::strerror(errno));
        }
        return;
    }
    c.in.insert(c.in.end(), buf, buf + n);
    handle_input(c);
}

void Server::handle_input(Client &c) {
    std::size_t pos = 0;
    while (c.open() && !c.paused && c.in.size() - pos >= TR_MSG_HEADER_LEN) {
        uint8_t *cursor = c.in.data() + pos;
        uint16_t room = TR_MSG_HEADER_LEN;
        tr_msg_header header{};
        tr_decode_header(&cursor, &room, &header);
        if (header.len < TR_MSG_HEADER_LEN || header.len > TR_MSG_MAX_LEN) {
            drop(c, "bad message length " + std::to_string(header.len));
            break;
        }
        if (c.in.size() - pos < header.len) break;
        handle_message(c, header.type, c.in.data() + pos + TR_MSG_HEADER_LEN,
                       static_cast<uint16_t>(header.len - TR_MSG_HEADER_LEN));
        pos += header.len;
    }
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(std::min(pos, c.in.size())));
}

void Server::drop(Client &c, std::string reason) {
    if (!c.open()) return;
    c.state = ClientState::kDropping;
    c.drop_reason = std::move(reason);
}

void Server::disconnected(Client &c) {
    if (c.open()) c.state = ClientState::kDisconnected;
}

void Server::queue_plan(Client &c, const MessagePlan &plan) {
    if (!c.open()) return;
    c.out.push(plan, c.seq, {}, monotonic_ms());
    queued(c);
}

void Server::flush(Client &c) {
    std::vector<std::string> done;
    int err = 0;
    if (c.out.write_to(c.fd, monotonic_ms(), done, err) == OutputQueue::Write::kFailed) {
        if (peer_left(err)) {
            disconnected(c);
        } else {
            drop(c, std::strerror(err));
        }
        return;
    }
    for (const std::string &name : done) delivered(c, name);
    account(c);
}

// A queue holding unread output counts with the memory it holds (its
// capacity), which is what the bound on all queues is for; an empty one
// counts nothing.
void Server::account(Client &c) {
    const std::size_t now = c.out.memory();
    queued_total_ = queued_total_ - c.counted + now;
    c.counted = now;
}

void Server::pace(Client &c) {
    const std::size_t unsent = c.out.pending();
    if (!c.paused && unsent >= limits_.high_water) {
        c.paused = true;
        if (!c.said_slow) {
            c.said_slow = true;
            log_line("%s reads slowly: its requests wait while %zu bytes or more are unread", describe(c).c_str(),
                     limits_.high_water);
        }
    } else if (c.paused && unsent < limits_.low_water) {
        c.paused = false;
    }
}

void Server::resume(Client &c) {
    pace(c);
    if (!c.paused) send_deferred(c);
    if (!c.paused) handle_input(c);
}

void Server::queued(Client &c) {
    if (!c.open()) return;
    flush(c);
    if (c.open() && c.out.pending() > limits_.hard_limit) {
        drop(c, "output queue over " + std::to_string(limits_.hard_limit) + " bytes (client not reading)");
    }
    if (c.open()) pace(c);
    enforce_queue_total();
}

int Server::drop_stalled(int64_t now) {
    int64_t next = -1;
    for (auto &cp : clients_) {
        Client &c = *cp;
        // Paused: it was at high water and has not read enough since.
        if (!c.open() || !c.paused) continue;
        // A long turn of the server's own (a burst of reloads) is not the
        // client's: it is dropped only if its socket takes nothing now.
        if (c.out.stalled(limits_.stall_ms, now)) {
            flush(c);
            // What this wrote may be all it had: nothing would wake the poll
            // for it then, so what waited goes on now.
            if (c.open()) resume(c);
            if (!c.open() || !c.paused) continue;
        }
        if (c.out.stalled(limits_.stall_ms, now)) {
            drop(c, "output queue of " + std::to_string(c.out.pending()) + " bytes not read for " +
                        std::to_string(limits_.stall_ms / 1000) + " s");
            continue;
        }
        const int64_t wait = c.out.idle_since() + limits_.stall_ms + 1 - now;
        if (next < 0 || wait < next) next = wait;
    }
    // Dropped ones are closed by the sweep at the end of this turn; wake at once.
    if (std::any_of(clients_.begin(), clients_.end(), [](const auto &c) { return !c->open(); })) return 0;
    return next < 0 ? -1 : static_cast<int>(std::min<int64_t>(next, 60000));
}

void Server::enforce_queue_total() {
    while (queued_total_ > options_.queue_total) {
        Client *largest = nullptr;
        for (auto &cp : clients_) {
            if (cp->counted > 0 && (largest == nullptr || cp->counted > largest->counted)) largest = cp.get();
        }
        if (largest == nullptr) return;
        drop(*largest, "output queue holding " + std::to_string(largest->counted) +
                           " bytes is the longest while all queues hold over " +
                           std::to_string(options_.queue_total) + " bytes together (client not reading)");
        // Its memory goes now, not at the end of the turn.
        largest->out.clear();
        account(*largest);
    }
}

void Server::sweep() {
    for (auto it = clients_.begin(); it != clients_.end();) {
        Client &c = **it;
        if (c.open()) {
            ++it;
            continue;
        }
        say_left_out(c, c.log_budget.take_left_out());
        if (c.state == ClientState::kDisconnected) {
            log_line("%s disconnected", describe(c).c_str());
        } else {
            log_line("dropped %s: %s", describe(c).c_str(), c.drop_reason.c_str());
        }
        close(c.fd);
        if (c.vouched) held_.leave(c.key);
        queued_total_ -= c.counted;
        it = clients_.erase(it);
    }
    for (auto it = controls_.begin(); it != controls_.end();) {
        if ((*it)->dead) {
            close((*it)->fd);
            it = controls_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace trl::tools
