// One library client as the server knows it: its connection, its announced
// identity, its bindings and the state of its queues. The server's turns
// change it; the control commands only read it.
#ifndef TRL_TOOLS_TRSERV_CLIENT_H
#define TRL_TOOLS_TRSERV_CLIENT_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "trserv_bindings.h"
#include "trserv_deferred.h"
#include "trserv_held.h"
#include "trserv_log_budget.h"
#include "trserv_output.h"
#include "trserv_refused.h"

namespace trl::tools {

// A client stays Open until something ends it in a turn; it is closed and
// forgotten at the end of that turn (Server::sweep()).
enum class ClientState {
    kOpen,
    kDisconnected,   // the peer closed the connection
    kDropping,       // the server ends it, for drop_reason
};

struct Client {
    int fd = -1;
    uint64_t id = 0;
    pid_t peer_pid = 0;   // from the kernel at accept: what show and debug target
    bool have_info = false;
    std::string name;
    uint32_t pid = 0;     // as the client claims it
    uint32_t flags = 0;
    std::string token;   // of the peer's socket address, "" for none
    ClientKey key;       // the library start, across connections and restarts
    bool vouched = false;   // speaks for key's copies (see HeldCopies::claim)
    Bindings bound;   // in binding order, each once
    RefusedBinds refused;   // binds past kMaxBindingsPerClient
    LineBudget log_budget;  // of the lines its messages cause
    std::vector<uint8_t> in;
    OutputQueue out;
    bool paused = false;       // its requests wait until its output drains
    DeferredChanges deferred;  // reloads' changes while it is behind
    bool said_slow = false;    // the pause is logged once per client
    std::size_t counted = 0;   // this queue's share of the server's queued total (see Server::account())
    uint32_t seq = 0;
    ClientState state = ClientState::kOpen;
    std::string drop_reason;
    bool open() const { return state == ClientState::kOpen; }
};

// The client for the log and the answers, names printed safely:
// "#3 app (pid 123)", "#3 app (pid 123, claims 1)", "#3 (process 123)".
std::string describe(const Client &c);

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRSERV_CLIENT_H
