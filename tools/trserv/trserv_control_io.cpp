// Operators' connections on the control socket: one command line read,
// one answer written, then closed; and what a command asks of the server (a
// reload, a message to the clients it names) made.
#include "trserv_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "control_protocol.h"
#include "trserv_log.h"
#include "trserv_text.h"

namespace trl::tools {

// Carries a control connection from request bytes to a sent answer. read_control() gathers input
// in `in` until a newline, control_command() turns that line into the answer text, and
// flush_control() sends it and marks the connection dead. Both `in` and `out_off` stay in the
// Control between calls, so a request or an answer may take several calls. The socket calls do not
// block, so a slow operator does not hold up the server.
void Server::read_control(Control &k) {
    char buf[1024];
    const ssize_t n = recv(k.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) {
        // End of input before a newline drops the connection unanswered; EAGAIN and EINTR leave it
        // for a later call.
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
            // Other errors, such as EPIPE from a peer that closed, give up the rest of the answer.
            break;
        }
    }
    k.dead = true;   // one command per connection: answered, then closed
}

std::string Server::control_command(const std::string &line) {
    const ControlCommand command = read_control_command(line, control_view());
    switch (command.kind) {
    case ControlCommand::Kind::kAnswer:
        return command.answer;
    case ControlCommand::Kind::kReload: {
        std::string report;
        const bool ok = reload("control", report);
        return reload_answer(ok, report);
    }
    case ControlCommand::Kind::kSend:
        break;
    }
    std::vector<const Client *> sent;
    // Ids are looked up again here; a target without a client is left out of the answer too.
    for (const uint64_t id : command.targets) {
        const auto it = std::find_if(clients_.begin(), clients_.end(), [id](const auto &c) { return c->id == id; });
        if (it == clients_.end()) continue;
        Client &c = **it;
        queue_plan(c, command.plan);
        sent.push_back(&c);
        log_line("%s: %s", describe(c).c_str(), escaped(line).c_str());
    }
    return sent_answer(command, line, sent);
}

}  // namespace trl::tools
