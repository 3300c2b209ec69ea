// Operators' connections on the control socket: one command line read,
// one answer written, then closed; and the clients a command names.
#include "trserv_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "control_protocol.h"

namespace trl::tools {
namespace {

bool all_digits(const std::string &s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

}  // namespace

void Server::read_control(Control &k) {
    char buf[1024];
    const ssize_t n = recv(k.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) k.dead = true;
        return;
    }
    k.in.append(buf, static_cast<std::size_t>(n));
    const std::size_t nl = k.in.find('\n');
    if (nl == std::string::npos) {
        if (k.in.size() > control::kMaxRequest) {
            k.out = std::string(control::kErrorHead) + "command line too long\n";
            k.answered = true;
            flush_control(k);
        }
        return;
    }
    std::string line = k.in.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    k.out = control_command(line);
    k.answered = true;
    flush_control(k);
}

void Server::flush_control(Control &k) {
    while (k.out_off < k.out.size()) {
        const ssize_t n = send(k.fd, k.out.data() + k.out_off, k.out.size() - k.out_off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            k.out_off += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else if (!(n < 0 && errno == EINTR)) {
            break;
        }
    }
    k.dead = true;   // one command per connection: answered, then closed
}

std::vector<Server::Client *> Server::find_clients(const std::string &who) {
    std::vector<Client *> found;
    if (all_digits(who)) {
        for (auto &c : clients_) {
            if (c->peer_pid > 0 && std::to_string(c->peer_pid) == who) found.push_back(c.get());
        }
        if (!found.empty()) return found;
    }
    for (auto &c : clients_) {
        if (c->have_info && c->name == who) found.push_back(c.get());
    }
    return found;
}

}  // namespace trl::tools
