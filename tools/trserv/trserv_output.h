// A client's unsent output and the flow control built on it. Output is queued
// in units, each the whole change of one range (or one operator message), and
// written unit by unit as far as the socket has room for whole ones; the
// queue knows which ranges still have a unit in it. A client that does not keep up is slowed (the server
// stops reading its requests), and only one that takes nothing at all for a
// long while, or whose queue passes a hard bound, is dropped.
#ifndef TRL_TOOLS_TRSERV_OUTPUT_H
#define TRL_TOOLS_TRSERV_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "trserv_wire.h"

namespace trl::tools {

struct FlowLimits {
    std::size_t high_water = 1u << 20;   // reading the client stops at this much unsent
    std::size_t low_water = 256u << 10;  // and resumes below this
    std::size_t hard_limit = 4u << 20;   // more unsent than this: dropped at once
    int64_t stall_ms = 10000;            // paused with nothing taken for longer: dropped
};

// The marks for a hard limit of `queue_limit` bytes: high water 1 MiB and
// low water 256 KiB, or a quarter and a sixteenth of the limit when the limit
// is under 4 MiB, so that requests stop well before the limit is reached.
FlowLimits flow_limits(std::size_t queue_limit);

class OutputQueue {
public:
    // Appends `plan` as one unit about the range `name` ("" for none), with
    // the connection's next sequence numbers; an empty plan adds nothing.
    // `now_ms` starts the idle clock of a queue that was empty.
    void push(const MessagePlan &plan, uint32_t &seq, const std::string &name, int64_t now_ms);

    std::size_t pending() const { return bytes_.size() - off_; }
    bool empty() const { return pending() == 0; }
    // Memory the queue holds while it has output (0 when empty).
    std::size_t memory() const { return empty() ? 0 : bytes_.capacity(); }
    // True while a unit about `name` is not wholly written.
    bool unsent(const std::string &name) const { return unsent_.count(name) != 0; }

    enum class Write { kAll, kSome, kFailed };
    // Writes what the socket takes now. Names of units now wholly written go
    // to `done`, in queue order; `error` is errno after kFailed.
    Write write_to(int fd, int64_t now_ms, std::vector<std::string> &done, int &error);

    // Since when a non-empty queue has had nothing taken from it.
    int64_t idle_since() const { return idle_since_ms_; }
    // Output waiting, and nothing taken for longer than `stall_ms`.
    bool stalled(int64_t stall_ms, int64_t now_ms) const { return !empty() && now_ms - idle_since_ms_ > stall_ms; }

    // Forgets everything queued and gives the memory back.
    void clear();

private:
    void unit_done(std::vector<std::string> &done);
    std::size_t offer(int fd) const;

    struct Unit {
        uint64_t end;   // stream position just past its last byte
        std::string name;
    };
    std::vector<uint8_t> bytes_;
    std::size_t off_ = 0;         // bytes_[0, off_) is written
    uint64_t written_ = 0;        // stream position of bytes_[off_]
    std::deque<Unit> units_;
    std::unordered_map<std::string, uint32_t> unsent_;   // units per named range
    int64_t idle_since_ms_ = 0;
};

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRSERV_OUTPUT_H
