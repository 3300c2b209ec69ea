// trctl's side of the server's control socket: who listens there, and one
// request with its answer.
#ifndef TRL_TOOLS_TRCTL_CONTROL_H
#define TRL_TOOLS_TRCTL_CONTROL_H

#include <string>

namespace trl::tools {

// True when the process at the other end of the connected local socket `fd`
// runs as this process's effective user or as root. Anyone else may have put
// the socket file there (whoever owns the directory can replace it) and must
// not be handed a command nor believed. `error` says why otherwise.
bool control_peer_trusted(int fd, std::string &error);

struct ControlAnswer {
    std::string reply;    // everything the server wrote
    int send_errno = 0;   // why the request could not be sent whole, 0 when it was
    bool timed_out = false;
};

// Sends `request` and reads the answer until the server closes the
// connection or `timeout_ms` pass without a byte. The answer is read even
// when the send fails: a server that refuses a connection writes why and
// closes it, possibly before the request arrives (EPIPE, without SIGPIPE).
ControlAnswer control_exchange(int fd, const std::string &request, int timeout_ms);

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRCTL_CONTROL_H
