// The server's record of what its clients hold, and its two files.
#include "trserv_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace trl::tools {
namespace {

// Both heads are compared as whole lines when read back, so a file that begins with anything else
// is ignored as unreadable.
constexpr const char kServedHead[] = "trserv-served 1";
constexpr const char kHeldHead[] = "trserv-held 1";

// Writes two lowercase digits per byte, high half first, so byte 0x4f becomes "4f". nibble()
// accepts no uppercase, so the two must change together.
std::string hex(const void *data, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    const auto *p = static_cast<const uint8_t *>(data);
    std::string s;
    s.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// An empty string becomes "-", because the files are read back word by word and an empty field
// would shift every later field of its line.
std::string hex(const std::string &s) { return s.empty() ? "-" : hex(s.data(), s.size()); }

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reverses hex(): "6162" gives "ab" and "-" gives the empty string. An odd length, an empty word
// or a foreign character returns false, and `out` may then hold the part decoded so far.
bool unhex(const std::string &s, std::string &out) {
    out.clear();
    if (s == "-") return true;
    if (s.empty() || s.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < s.size(); i += 2) {
        const int hi = nibble(s[i]), lo = nibble(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi << 4 | lo);
    }
    return true;
}

bool unhex_time(const std::string &s, trl_mibtime &t) {
    std::string bytes;
    // The size must match exactly, since the copy below fills the whole octet array from `bytes`.
    if (!unhex(s, bytes) || bytes.size() != sizeof t.octet) return false;
    std::memcpy(t.octet, bytes.data(), sizeof t.octet);
    return true;
}

// The first line of a small file of the kernel's, or "" when it cannot be
// read (at the descriptor limit, say). Plain reads: a stream that failed to
// open is not worth the trouble here.
std::string read_small_file(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    if (n <= 0) return {};
    std::string s(buf, static_cast<std::size_t>(n));
    return s.substr(0, s.find('\n'));
}

std::string boot_id() { return read_small_file("/proc/sys/kernel/random/boot_id"); }

// Field 22 of /proc/PID/stat, counted after the command name, which may hold
// spaces and parentheses itself.
uint64_t process_start(pid_t process) {
    if (process <= 0) return 0;
    const std::string line = read_small_file("/proc/" + std::to_string(process) + "/stat");
    if (line.empty()) return 0;
    // The last parenthesis ends the command name even when the name contains some itself: "(a) b)"
    // is cut after the final one.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // The first word after the parenthesis is field 3, so twenty extractions leave field 22 in
    // `field`. A shorter line yields 0, which ClientKey treats as unknown.
    for (int i = 3; i <= 22; ++i) {
        if (!(fields >> field)) return 0;
    }
    return std::strtoull(field.c_str(), nullptr, 10);
}

// The whole file, or false when it is missing, not a regular file of ours
// with owner-only permissions, or a link.
bool read_own_file(const std::string &path, std::string &text, std::string &error) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // With O_NOFOLLOW a link in the last path component fails with ELOOP. A missing file
        // leaves `error` untouched, and load() relies on that to tell "nothing there" from a real
        // failure.
        if (errno == ELOOP) {
            error = path + ": a link, ignored";
        } else if (errno != ENOENT) {
            error = path + ": " + std::strerror(errno);
        }
        return false;
    }
    struct stat st {};
    // The checks run on the open descriptor rather than the path, so the file examined is the file
    // read even if the name is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        error = path + ": not an owner-only file of this user, ignored";
        close(fd);
        return false;
    }
    text.clear();
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    close(fd);
    if (n < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Temp file beside the target, then rename: a reader sees the old file or
// the new one, never a part.
bool write_file_atomically(const std::string &path, const std::string &text, std::string &error) {
    const std::string temp = path + ".new";
    unlink(temp.c_str());   // one left by a server that was killed while writing
    // O_EXCL demands a newly created file, so the 0600 mode really applies and nothing that
    // already exists under the temporary name is written through.
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = temp + ": " + std::strerror(errno);
        return false;
    }
    std::size_t off = 0;
    // write() may take only part of the text, so `off` advances by what was taken. An interrupted
    // call is repeated; any other failure removes the temporary file and leaves the target as it
    // was.
    while (off < text.size()) {
        const ssize_t n = write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = temp + ": " + std::strerror(errno);
            close(fd);
            unlink(temp.c_str());
            return false;
        }
        off += static_cast<std::size_t>(n);
    }
    // The result of close() counts too, because it can report a delayed write error; the rename
    // happens only after it succeeded.
    if (close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

bool contains(const std::vector<SchedulePeriod> &list, const SchedulePeriod &p) {
    return std::any_of(list.begin(), list.end(), [&](const SchedulePeriod &q) { return same_period(p, q); });
}

}  // namespace

// Reads the start time from /proc at the moment of the call, so the process must still be running
// for the key to be valid.
ClientKey client_key(pid_t process, uint32_t pid, const std::string &name) {
    ClientKey k;
    k.process = process;
    k.started = process_start(process);
    k.pid = pid;
    k.name = name;
    return k;
}

// Checks the periods in both directions, so order and repeats do not matter: A, A, B equals B, A.
// One direction alone would accept a list that merely lies within the other.
bool same_range(const ScheduleRange *a, const ScheduleRange *b) {
    if (a == nullptr || b == nullptr) return a == b;
    if (!same_time(a->start, b->start) || !same_time(a->end, b->end)) return false;
    for (const SchedulePeriod &p : a->periods) {
        if (!contains(b->periods, p)) return false;
    }
    for (const SchedulePeriod &p : b->periods) {
        if (!contains(a->periods, p)) return false;
    }
    return true;
}

// Writes one word-separated record per line, with names and times in hex: a range named "ab"
// starts "range 6162". The period count precedes the periods so that parse_served() knows how many
// to expect.
std::string format_served(uint64_t generation, const Schedule &served) {
    std::ostringstream out;
    out << kServedHead << "\ngeneration " << generation << "\n";
    for (const ScheduleRange &r : served.ranges) {
        out << "range " << hex(r.name) << " " << hex(r.start.octet, 8) << " " << hex(r.end.octet, 8) << " "
            << r.periods.size() << "\n";
        for (const SchedulePeriod &p : r.periods) {
            out << "period " << p.type << " " << p.weekdays << " " << p.end_day << " " << hex(p.start.octet, 8) << " "
                << hex(p.end.octet, 8) << "\n";
        }
    }
    out << "end\n";
    return out.str();
}

// Builds the schedule in `s` and moves it out only at the end line, but `generation` is
// overwritten as soon as its line is read. Callers must not use the number when the result is
// false.
bool parse_served(const std::string &text, uint64_t &generation, Schedule &out) {
    std::istringstream in(text);
    std::string line, word;
    if (!std::getline(in, line) || line != kServedHead) return false;
    if (!(in >> word >> generation) || word != "generation") return false;
    Schedule s;
    while (in >> word) {
        if (word == "end") {
            out = std::move(s);
            return true;
        }
        std::string name, start, end;
        std::size_t count = 0;
        ScheduleRange r;
        // The count is bounded before the loop uses it, so a damaged number cannot make the list
        // grow past kMaxPeriods.
        if (word != "range" || !(in >> name >> start >> end >> count) || !unhex(name, r.name) || r.name.empty() ||
            !unhex_time(start, r.start) || !unhex_time(end, r.end) || count > static_cast<std::size_t>(kMaxPeriods)) {
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            SchedulePeriod p;
            if (!(in >> word >> p.type >> p.weekdays >> p.end_day >> start >> end) || word != "period" ||
                !unhex_time(start, p.start) || !unhex_time(end, p.end)) {
                return false;
            }
            r.periods.push_back(p);
        }
        s.ranges.push_back(std::move(r));
    }
    return false;   // cut short: no end line
}

HeldCopies::HeldCopies(std::string dir) : dir_(std::move(dir)), boot_(boot_id()) {}

// Starts from an empty state, then takes the served file before the held one, because holdings
// mean something only relative to the schedule they were held at. Each early return leaves no
// entries.
void HeldCopies::load(std::string &report) {
    entries_.clear();
    saved_ = Schedule{};
    generation_ = 0;
    std::string text, error;
    if (!read_own_file(served_path(), text, error)) {
        report = error.empty() ? "no earlier state" : error;
        return;
    }
    uint64_t served_generation = 0;
    if (!parse_served(text, served_generation, saved_)) {
        report = served_path() + ": unreadable, ignored";
        saved_ = Schedule{};
        return;
    }
    // Adopted even when the held file turns out unusable, so the next write_served() continues
    // counting from the number on disk.
    generation_ = served_generation;
    if (!read_own_file(held_path(), text, error)) {
        report = error.empty() ? "no holdings of an earlier server" : error;
        return;
    }
    std::istringstream in(text);
    std::string line, word, boot;
    uint64_t generation = 0;
    if (!std::getline(in, line) || line != kHeldHead || !(in >> word >> generation) || word != "generation" ||
        !(in >> word >> boot) || word != "boot") {
        report = held_path() + ": unreadable, ignored";
        return;
    }
    // Start times count from boot, so they identify a process only within the same boot. When the
    // boot id could not be read, write_held() stores "-", which never equals the empty `boot_`,
    // and such holdings are ignored.
    if (generation != served_generation || boot != boot_ || boot.empty()) {
        report = "holdings of another server generation or boot, ignored";
        return;
    }
    // Entries collect here and reach `entries_` only at the end line, so a truncated file
    // contributes none of its holdings.
    std::vector<Entry> loaded;
    std::size_t gone = 0;
    while (in >> word) {
        if (word == "end") {
            entries_ = std::move(loaded);
            report = std::to_string(entries_.size()) + " holdings of an earlier server (" + std::to_string(gone) +
                     " of processes gone)";
            return;
        }
        Entry e;
        long long process = 0;
        std::string name, range;
        if (word != "held" || !(in >> process >> e.key.started >> e.key.pid >> name >> range) ||
            !unhex(name, e.key.name) || !unhex(range, e.name) || e.name.empty()) {
            break;
        }
        e.key.process = static_cast<pid_t>(process);
        // take() removes one entry per call, so a repeated line would let a later bind of the same
        // name claim a copy already used up.
        const bool twice = std::any_of(loaded.begin(), loaded.end(),
                                       [&](const Entry &o) { return o.key == e.key && o.name == e.name; });
        if (twice) continue;
        // A vanished process reads as start time 0, and a reused process id shows a different
        // start time. Neither matches the recorded value, so both count as gone.
        if (e.key.valid() && process_start(e.key.process) == e.key.started) {
            loaded.push_back(std::move(e));
        } else {
            ++gone;
        }
    }
    report = held_path() + ": unreadable, ignored";
}

void HeldCopies::claim(uint64_t conn, const ClientKey &key) {
    if (!key.valid()) return;
    for (Entry &e : entries_) {
        // Only unclaimed entries are assigned, so a second connection with the same key cannot
        // take over those of the first. Connection ids must be nonzero, as 0 marks an unclaimed
        // entry.
        if (e.conn == 0 && e.key == key) e.conn = conn;
    }
}

bool HeldCopies::take(uint64_t conn, const std::string &name, const ScheduleRange *&saved) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->conn == conn && it->name == name) {
            // Removed before the answer is given, so binding the name again on this connection
            // returns false. The erase invalidates `it`, hence the immediate return.
            entries_.erase(it);
            saved = saved_.find(name);
            return true;
        }
    }
    return false;
}

// Discards what the connection claimed but never took; entries it already took are gone from the
// list. Passing 0 would discard the holdings of processes that have not connected yet.
void HeldCopies::forget(uint64_t conn) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry &e) { return e.conn == conn; }),
                   entries_.end());
}

bool HeldCopies::write_served(const Schedule &served, std::string &error) {
    // Raised before writing, so the held file on disk stops matching until write_held() runs. If
    // this write fails, later holdings carry a number the old served file lacks, and load()
    // ignores them.
    ++generation_;
    return write_file_atomically(served_path(), format_served(generation_, served), error);
}

bool HeldCopies::write_held(const Schedule &served, const std::vector<Holding> &live, std::string &error) {
    std::ostringstream out;
    out << kHeldHead << "\ngeneration " << generation_ << "\nboot " << (boot_.empty() ? "-" : boot_) << "\n";
    const auto line = [&](const ClientKey &k, const std::string &name) {
        out << "held " << k.process << " " << k.started << " " << k.pid << " " << hex(k.name) << " " << hex(name)
            << "\n";
    };
    for (const Holding &h : live) {
        // Without a start time the process could not be recognised after a restart, so its
        // holdings are left out.
        if (!h.key.valid()) continue;
        for (const std::string &n : h.names) line(h.key, n);
    }
    for (const Entry &e : entries_) {
        // Covers both unclaimed entries and claimed ones not yet taken. An entry whose range
        // changed since the earlier server is omitted, because the client's copy no longer matches
        // the schedule the file refers to.
        if (same_range(saved_.find(e.name), served.find(e.name))) line(e.key, e.name);
    }
    out << "end\n";
    return write_file_atomically(held_path(), out.str(), error);
}

}  // namespace trl::tools
