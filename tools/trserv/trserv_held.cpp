// The holdings record: in memory for reconnections, as an append log on disk
// for restarts.
#include "trserv_held.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "trl/tr_protocol.h"
#include "trserv_own_file.h"
#include "trserv_proc.h"

namespace trl::tools {
namespace {

// Tracks which schedule version each client's copy of a range comes from, and mirrors to disk the
// copies whose content equals the served schedule. load() restores that after a restart, serve()
// starts a new generation, and claim() and leave() switch a holder between live and away. hold()
// only buffers its line for sync(), while release() writes at once, so a crash can lose a claim
// but not leave a stale one. A failed write goes through invalidate(), which sets `broken_` until
// a whole rewrite succeeds.
constexpr const char kHeldHead[] = "trserv-held 2";
// Clients away whose copies (at most one per configured range each) are kept
// for their return; the one that left first goes when there are more.
constexpr std::size_t kMaxAway = 256;
// The log is written whole again when it has this many lines more than
// twice the copies it describes.
constexpr std::size_t kLogSlack = 4096;

bool is_token(const std::string &s) {
    return s.size() == TR_CLIENT_TOKEN_HEX_LEN &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The name is written as hex, so a space or newline in it cannot split the line into other fields
// than parse_change() expects.
std::string change_line(const char *word, const ClientKey &key, const std::string &name) {
    return std::string(word) + " " + key.text() + " " + hex_text(name) + "\n";
}

// One change line of the held file; false for anything else.
bool parse_change(const std::string &line, bool &held, ClientKey &key, std::string &name) {
    std::istringstream in(line);
    std::string word, token, who, range, rest;
    long long process = 0;
    // Seven fields exactly: the last extraction has to fail, since an eighth word means the line
    // is not one of ours.
    if (!(in >> word >> token >> process >> key.started >> key.pid >> who >> range) || (in >> rest)) return false;
    if ((word != "held" && word != "gone") || !is_token(token) || !unhex_text(who, key.name) ||
        !unhex_text(range, name) || name.empty()) {
        return false;
    }
    held = word == "held";
    key.token = token;
    key.process = static_cast<pid_t>(process);
    return true;
}

}  // namespace

HeldCopies::HeldCopies(std::string dir) : dir_(std::move(dir)), boot_(boot_id()) {}

// Lines still in `unwritten_` are dropped here; the file then claims less than the clients hold,
// which is harmless.
HeldCopies::~HeldCopies() {
    if (held_fd_ >= 0) close(held_fd_);
}

void HeldCopies::load(std::string &report) {
    holders_.clear();
    generation_ = 0;
    std::string text, error;
    if (!read_own_file(served_path(), text, error)) {
        report = error.empty() ? "no earlier state" : error;
        return;
    }
    auto saved = std::make_shared<Schedule>();
    uint64_t served_generation = 0;
    if (!parse_served(text, served_generation, *saved)) {
        report = served_path() + ": unreadable, ignored";
        return;
    }
    // Kept even when the holdings are ignored below, so that the next serve() counts on from it
    // and its number differs from that of the files found.
    generation_ = served_generation;
    if (!read_own_file(held_path(), text, error)) {
        report = error.empty() ? "no holdings of an earlier server" : error;
        return;
    }
    const std::string unreadable = held_path() + ": unreadable, ignored";
    std::istringstream in(text);
    std::string line, word, boot;
    uint64_t generation = 0;
    // The final newline is checked because an append cut short leaves a partial last line, which
    // could still parse as a shorter name.
    if (!std::getline(in, line) || line != kHeldHead || !std::getline(in, line) ||
        !(std::istringstream(line) >> word >> generation) || word != "generation" || !std::getline(in, line) ||
        !(std::istringstream(line) >> word >> boot) || word != "boot" || text.back() != '\n') {
        report = unreadable;
        return;
    }
    if (generation != served_generation || boot != boot_ || boot.empty()) {
        report = "holdings of another server generation or boot, ignored";
        return;
    }
    // Changes are replayed into a separate map and reach `holders_` only after the last line has
    // parsed, so an unreadable file leaves no partial holdings behind.
    std::unordered_map<std::string, Holder> loaded;
    while (std::getline(in, line)) {
        bool held = false;
        ClientKey key;
        std::string name;
        if (!parse_change(line, held, key, name)) {
            report = unreadable;
            return;
        }
        Holder &h = loaded[key.text()];
        h.key = key;
        if (held) {
            // A "held" line vouches for the content of the served file of the same generation, so
            // all the restored copies share that one schedule.
            h.copies[name].version = saved;
        } else {
            h.copies.erase(name);
        }
    }
    std::size_t copies = 0, gone = 0;
    for (auto &[text_key, h] : loaded) {
        if (h.copies.empty()) continue;
        // The start time is compared as well as the process id, since the system may have given
        // the id to another process meanwhile.
        if (!h.key.valid() || process_start(h.key.process) != h.key.started) {
            gone += h.copies.size();
            continue;
        }
        copies += h.copies.size();
        h.left = ++leaves_;
        holders_.emplace(text_key, std::move(h));
    }
    report = std::to_string(copies) + " holdings of an earlier server (" + std::to_string(gone) +
             " of processes gone)";
}

// The served file goes first and the held file second, both with the new generation. Stopped in
// between, the disk has for example served 8 and held 7, and load() ignores the holdings.
bool HeldCopies::serve(const ScheduleVersion &served, const std::vector<std::string> &changed, std::string &error) {
    for (auto &[k, h] : holders_) {
        if (!h.live) continue;
        for (const std::string &n : changed) h.copies.erase(n);
    }
    served_ = served;
    ++generation_;
    unwritten_.clear();
    if (!write_file_atomically(served_path(), format_served(generation_, *served_), error)) {
        invalidate();
        return false;
    }
    return write_held_whole(error);
}

bool HeldCopies::write_held_whole(std::string &error) {
    forget_gone_holders();
    std::string text = std::string(kHeldHead) + "\ngeneration " + std::to_string(generation_) + "\nboot " +
                       (boot_.empty() ? "-" : boot_) + "\n";
    std::size_t n = 0;
    for (auto &[k, h] : holders_) {
        for (auto &[name, copy] : h.copies) {
            const ScheduleRange *now = served_->find(name);
            copy.on_disk = now != nullptr && same_range(copy.version->find(name), now);
            // The same content at the served version: older versions can go.
            if (copy.on_disk) copy.version = served_;
            // A copy of other content stays in memory with its older version, from which a
            // difference can still be worked out, but the file cannot express it.
            if (!copy.on_disk) continue;
            text += change_line("held", h.key, name);
            ++n;
        }
    }
    int fd = -1;
    if (!write_file_atomically(held_path(), text, error, &fd)) {
        invalidate();
        return false;
    }
    if (held_fd_ >= 0) close(held_fd_);
    held_fd_ = fd;
    lines_ = n;
    on_disk_ = n;
    unwritten_.clear();
    broken_ = false;
    return true;
}

// Unlinking and truncating need no room on the file system: whatever made
// the write fail, no later start trusts what is on disk.
void HeldCopies::invalidate() {
    if (held_fd_ >= 0) {
        (void)!ftruncate(held_fd_, 0);
        close(held_fd_);
        held_fd_ = -1;
    }
    unlink(held_path().c_str());
    broken_ = true;
    unwritten_.clear();
    for (auto &[k, h] : holders_) {
        // With the flags cleared, a later release() returns before it would append a "gone" line
        // or count `on_disk_` below zero.
        for (auto &[name, copy] : h.copies) copy.on_disk = false;
    }
    lines_ = 0;
    on_disk_ = 0;
}

bool HeldCopies::append(const std::string &lines, std::string &error) {
    if (broken_ || lines.empty()) return !broken_;
    std::size_t off = 0;
    while (off < lines.size()) {
        const ssize_t n = held_fd_ < 0 ? -1 : write(held_fd_, lines.data() + off, lines.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = held_path() + ": " + (held_fd_ < 0 ? "not open" : std::strerror(errno));
            invalidate();
            return false;
        }
        off += static_cast<std::size_t>(n);
    }
    // Counted only after the whole text is written; a failure part way has reset the count in
    // invalidate().
    lines_ += static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
    return true;
}

// Live holders stay even with no copies, because hold() records only for a holder it finds live.
void HeldCopies::forget_gone_holders() {
    for (auto it = holders_.begin(); it != holders_.end();) {
        const Holder &h = it->second;
        if (!h.live && (h.copies.empty() || process_start(h.key.process) != h.key.started)) {
            it = holders_.erase(it);
        } else {
            ++it;
        }
    }
}

bool HeldCopies::claim(const ClientKey &key) {
    if (!key.valid()) return false;
    // An unknown key gets a new, empty holder here; a returning one finds the copies it left with.
    Holder &h = holders_[key.text()];
    if (h.live) return false;
    h.key = key;
    h.live = true;
    return true;
}

void HeldCopies::leave(const ClientKey &key) {
    const auto it = holders_.find(key.text());
    if (it == holders_.end() || !it->second.live) return;
    it->second.live = false;
    it->second.left = ++leaves_;
    if (it->second.copies.empty()) {
        holders_.erase(it);
        return;
    }
    std::size_t away = 0;
    auto first = holders_.end();
    for (auto h = holders_.begin(); h != holders_.end(); ++h) {
        if (h->second.live) continue;
        ++away;
        // Leaving numbers only grow, so the smallest marks the client away longest. With 257 away,
        // that one is forgotten.
        if (first == holders_.end() || h->second.left < first->second.left) first = h;
    }
    // What a forgotten client holds stays true on disk until the next whole
    // write; only the count of what the file describes changes.
    if (away > kMaxAway) {
        for (const auto &[name, copy] : first->second.copies) on_disk_ -= copy.on_disk ? 1 : 0;
        holders_.erase(first);
    }
}

// Answers for live and away holders alike; `version` is untouched when the result is false.
bool HeldCopies::holds(const ClientKey &key, const std::string &name, ScheduleVersion &version) const {
    const auto h = holders_.find(key.text());
    if (h == holders_.end()) return false;
    const auto c = h->second.copies.find(name);
    if (c == h->second.copies.end()) return false;
    version = c->second.version;
    return true;
}

// The copy leaves memory before the write, so even on failure it is no longer on record.
bool HeldCopies::release(const ClientKey &key, const std::string &name, std::string &error) {
    const auto h = holders_.find(key.text());
    if (h == holders_.end()) return true;
    const auto c = h->second.copies.find(name);
    if (c == h->second.copies.end()) return true;
    const bool on_disk = c->second.on_disk;
    h->second.copies.erase(c);
    if (!on_disk) return true;
    --on_disk_;
    // A line hold() added comes first: the file says "held", then "gone".
    std::string lines;
    // Left in the buffer, the "held" line would reach the file after this "gone" at the next
    // sync() and bring the claim back.
    lines.swap(unwritten_);
    return append(lines + change_line("gone", key, name), error);
}

void HeldCopies::hold(const ClientKey &key, const std::string &name, const ScheduleVersion &version) {
    const auto h = holders_.find(key.text());
    if (h == holders_.end() || !h->second.live) return;
    // Configured names only: a client holds nothing of any other name, and
    // the delete it gets for one again on its return changes nothing.
    if (version->find(name) == nullptr) {
        std::string error;
        release(key, name, error);
        return;
    }
    Copy &copy = h->second.copies[name];
    copy.version = version;
    // Compares the schedule object, not its content: a line in the file can only mean the served
    // version. A copy of another version stays in memory, and the next whole write adds it if its
    // range is the same.
    if (copy.on_disk || broken_ || version != served_) return;
    // Set while the line is still only in `unwritten_`, so that a release() before the next sync()
    // knows to write the pair.
    copy.on_disk = true;
    unwritten_ += change_line("held", key, name);
    ++on_disk_;
}

// While broken, it returns true between attempts, so a caller hears of a failure only when a write
// was really tried.
bool HeldCopies::sync(int64_t now_ms, std::string &error) {
    if (broken_) {
        if (now_ms < retry_at_ms_) return true;
        retry_at_ms_ = now_ms + 1000;
        // Each retry takes a fresh generation, so nothing an earlier attempt left behind can match
        // the new served file.
        ++generation_;
        if (!write_file_atomically(served_path(), format_served(generation_, *served_), error)) {
            invalidate();
            return false;
        }
        return write_held_whole(error);
    }
    std::string lines;
    lines.swap(unwritten_);
    if (!append(lines, error)) return false;
    if (lines_ > 2 * on_disk_ + kLogSlack) return write_held_whole(error);
    return true;
}

}  // namespace trl::tools
