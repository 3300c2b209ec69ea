// The pieces of the server's record of what its clients hold: who a client
// is across connections and restarts and the file of the schedule last
// served. The holdings themselves are in trserv_held.h, the owner-only files
// both records live in in trserv_own_file.h.
#ifndef TRL_TOOLS_TRSERV_STATE_H
#define TRL_TOOLS_TRSERV_STATE_H

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "schedule.h"

namespace trl::tools {

// One start of the library in one process: the token it binds its socket to
// (a new one at each start, so an exec'd process is a new client), the
// peer's process id and start time (a reused process id has another start
// time) and what it announced in its client info.
struct ClientKey {
    std::string token;      // "" when the peer has none: never vouched for
    pid_t process = 0;
    uint64_t started = 0;   // clock ticks after boot; 0: unknown
    uint32_t pid = 0;
    std::string name;
    bool valid() const { return !token.empty() && started != 0; }
    // As the record writes it: "TOKEN PROCESS STARTED PID NAMEHEX".
    std::string text() const;
};

// The key of the process on the other end of a connection, with the token
// of its socket address; invalid when either cannot be had.
ClientKey client_key(pid_t process, uint32_t pid, const std::string &name, const std::string &token);

// The token of the peer on `fd`, from its abstract socket address
// TR_CLIENT_ADDR_PREFIX + hex digits; "" when it has no such address.
std::string peer_token(int fd);

// Same content as a client's membership test sees it: window and the set of
// periods. Two absent ranges are the same.
bool same_range(const ScheduleRange *a, const ScheduleRange *b);

// The served file's text, in and out; false for a damaged file, which
// leaves `out` as it was.
std::string format_served(uint64_t generation, const Schedule &served);
bool parse_served(const std::string &text, uint64_t &generation, Schedule &out);

// Lower-case hex of bytes, "-" for none, and back.
std::string hex_text(const std::string &s);
bool unhex_text(const std::string &s, std::string &out);

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRSERV_STATE_H
