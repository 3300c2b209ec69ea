// What each client holds of the schedule, kept by the server across its
// clients' reconnections and on disk across its own restarts. A client keeps
// its table while it is away, so a re-bind can be answered with only what
// changed instead of building the range up again (which shows wrong answers
// on the way).
//
// The rule that keeps the record true: a copy goes on record only once
// everything for it has been written to the client's socket, and comes off
// before anything that changes it is sent. On disk, beside the sockets and
// owner-only, never through a link:
// - "served": the schedule with a generation number, replaced whole;
// - "held": the same generation and boot, then one line per change ("held"
//   or "gone" for one client's copy of one configured name), appended; it is
//   written whole again when its lines pass twice what they describe.
// Holdings of a generation other than the served file's are ignored, so a
// server killed between the two writes leaves no claim the other file does
// not back. A write that fails makes the held file unusable at once.
#ifndef TRL_TOOLS_TRSERV_HELD_H
#define TRL_TOOLS_TRSERV_HELD_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "schedule.h"
#include "trserv_state.h"

namespace trl::tools {

using ScheduleVersion = std::shared_ptr<const Schedule>;

class HeldCopies {
public:
    explicit HeldCopies(std::string dir);
    ~HeldCopies();
    HeldCopies(const HeldCopies &) = delete;
    HeldCopies &operator=(const HeldCopies &) = delete;

    // Reads both files of an earlier server. Holdings of another boot, of
    // processes gone or of a mismatched generation are dropped. The text
    // says what was found.
    void load(std::string &report);

    // `served` is served from now on: a new generation on disk, both files
    // written whole. Live clients lose `changed` from the record first (what
    // they hold of them is about to change); clients away keep what they
    // hold, but on disk only where `served` has the same content. False with
    // the reason; the held file is then unusable.
    bool serve(const ScheduleVersion &served, const std::vector<std::string> &changed, std::string &error);

    // A connection announced itself as `key`: true when it now speaks for
    // the key's copies, false for an invalid key or a second live
    // connection of the same key (which is vouched for in nothing).
    bool claim(const ClientKey &key);
    // The connection of `key` ended; its copies are kept for its return.
    void leave(const ClientKey &key);

    // True when the client `key` holds a copy of `name`, `version` then
    // being the schedule it holds it from (the name may be absent there).
    bool holds(const ClientKey &key, const std::string &name, ScheduleVersion &version) const;
    // Before anything about `name` is sent to `key`: off the record, on disk
    // at once. False with the reason when the disk write failed.
    bool release(const ClientKey &key, const std::string &name, std::string &error);
    // Everything about `name` has been written to `key`'s socket: it holds
    // the copy of `version` (kept only when `version` has the name). On disk
    // with the next sync().
    void hold(const ClientKey &key, const std::string &name, const ScheduleVersion &version);
    // Writes what hold() added, the whole file when due; after a failure,
    // tries again to write both files whole, at most once a second.
    bool sync(int64_t now_ms, std::string &error);

    std::string served_path() const { return dir_ + "/.trserv-served"; }
    std::string held_path() const { return dir_ + "/.trserv-held"; }
    // Lines the held file has now (for tests of its growth).
    std::size_t held_lines() const { return lines_; }

private:
    struct Copy {
        ScheduleVersion version;
        bool on_disk = false;
    };
    struct Holder {
        ClientKey key;
        bool live = false;
        uint64_t left = 0;   // order of leaving, for the bound on clients away
        std::unordered_map<std::string, Copy> copies;
    };
    bool append(const std::string &lines, std::string &error);
    bool write_held_whole(std::string &error);
    void invalidate();
    void forget_gone_holders();

    std::string dir_;
    std::string boot_;
    uint64_t generation_ = 0;
    ScheduleVersion served_;
    std::unordered_map<std::string, Holder> holders_;   // by ClientKey::text()
    uint64_t leaves_ = 0;
    int held_fd_ = -1;          // the held file, open for appending
    std::size_t lines_ = 0;     // change lines in it
    std::size_t on_disk_ = 0;   // copies it describes
    std::string unwritten_;     // lines hold() added since the last sync()
    bool broken_ = false;       // a write failed: nothing on disk is trusted
    int64_t retry_at_ms_ = 0;
};

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRSERV_HELD_H
