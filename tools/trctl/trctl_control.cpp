// The control-socket exchange of trctl: peer check, request, answer.
#include "trctl_control.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace trl::tools {

// SO_PEERCRED makes the kernel name the peer, so the decision rests on nothing the other end
// writes. When the credentials cannot be read the answer is false as well.
bool control_peer_trusted(int fd, std::string &error) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        error = std::string("cannot tell who serves the control socket: ") + std::strerror(errno);
        return false;
    }
    if (cred.uid == geteuid() || cred.uid == 0) return true;
    error = "the control socket is served by user " + std::to_string(cred.uid) + " (process " +
            std::to_string(cred.pid) + "), neither this user (" + std::to_string(geteuid()) +
            ") nor root; not talking to it";
    return false;
}

ControlAnswer control_exchange(int fd, const std::string &request, int timeout_ms) {
    ControlAnswer answer;
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A send that returns 0 is recorded as EPIPE, so send_errno is nonzero whenever part
            // of the request stayed behind. The break leaves only the sending loop; the reading
            // below still runs.
            answer.send_errno = n < 0 ? errno : EPIPE;
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The timeout starts afresh on each pass, so it bounds one silence and not the whole
        // exchange.
        const int r = poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) {
            answer.timed_out = true;
            break;
        }
        char buf[4096];
        // A failed poll is treated like a failed read: the loop ends with the bytes received so
        // far and timed_out stays false.
        const ssize_t n = r < 0 ? -1 : read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.reply.append(buf, static_cast<std::size_t>(n));
    }
    return answer;
}

}  // namespace trl::tools
