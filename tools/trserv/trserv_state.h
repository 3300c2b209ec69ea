// What the server's clients may hold, kept on disk so that a restarted server
// knows it: the schedule last served, and which client process holds which
// name's copy of it. A client keeps its table while the server is away, so a
// restarted server can answer a re-bind with only what changed instead of
// building the range up again (which shows wrong answers on the way).
//
// Two files beside the sockets, each replaced atomically (temp file and
// rename, owner-only, never through a link): "served" with the schedule and
// a generation number, "held" with the same generation and the holdings.
// Holdings of a generation other than the served file's are ignored, so a
// server killed between the two writes never leaves a claim that the other
// file does not back.
#ifndef TRL_TOOLS_TRSERV_STATE_H
#define TRL_TOOLS_TRSERV_STATE_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "trl_schedule.h"

namespace trl::tools {

// One client process across connections and server restarts: the peer's
// process id and start time (a reused process id has another start time)
// and what it announced in its client info.
struct ClientKey {
    pid_t process = 0;
    uint64_t started = 0;   // clock ticks after boot; 0: unknown, never recorded
    uint32_t pid = 0;
    std::string name;
    bool valid() const { return started != 0; }
    bool operator==(const ClientKey &o) const {
        return process == o.process && started == o.started && pid == o.pid && name == o.name;
    }
};

// The key of the process on the other end of a connection; invalid when the
// process's start time cannot be read.
ClientKey client_key(pid_t process, uint32_t pid, const std::string &name);

// Same content as a client's membership test sees it: window and the set of
// periods. Two absent ranges are the same.
bool same_range(const ScheduleRange *a, const ScheduleRange *b);

// The names one client holds at the served schedule's content.
struct Holding {
    ClientKey key;
    std::vector<std::string> names;
};

class HeldCopies {
public:
    explicit HeldCopies(std::string dir);

    // Reads both files. Holdings of another boot, of processes gone or of a
    // mismatched generation are dropped. The text says what was found.
    void load(std::string &report);

    // A connection announced itself: it takes the holdings of its process.
    void claim(uint64_t conn, const ClientKey &key);
    // The first bind of `name` on connection `conn`: true when the client
    // holds the copy an earlier server served, `saved` then being that copy
    // (null: it holds none). The holding is used up either way.
    bool take(uint64_t conn, const std::string &name, const ScheduleRange *&saved);
    void forget(uint64_t conn);

    // A new generation of the served schedule.
    bool write_served(const Schedule &served, std::string &error);
    // The holdings: `live` ones (at the served content) and the earlier
    // server's ones not yet taken whose content the served schedule still has.
    bool write_held(const Schedule &served, const std::vector<Holding> &live, std::string &error);

    std::string served_path() const { return dir_ + "/.trserv-served"; }
    std::string held_path() const { return dir_ + "/.trserv-held"; }

private:
    struct Entry {
        ClientKey key;
        std::string name;
        uint64_t conn = 0;   // 0: its process has not connected yet
    };
    std::string dir_;
    std::string boot_;
    uint64_t generation_ = 0;
    Schedule saved_;   // what the earlier server served
    std::vector<Entry> entries_;
};

// The served file's text, in and out; false for a damaged file, which
// leaves `out` as it was.
std::string format_served(uint64_t generation, const Schedule &served);
bool parse_served(const std::string &text, uint64_t &generation, Schedule &out);

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRSERV_STATE_H
