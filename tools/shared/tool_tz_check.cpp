/*
 * Sorts a TZ value into unset, zone file, POSIX rule or unknown. check_tz drops a leading colon,
 * tries the value as a file, and only then hands it to posix_tz_rule, which walks it once with a
 * RuleReader. The reader's position moves forward only, and a failed step may leave it part way,
 * so the caller has to give up at the first false.
 */
#include "tool_tz_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace trl::tools {
namespace {

// A regular file that starts as zone files do.
bool zone_file(const std::string &path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    char magic[4] = {};
    // The type is checked on the open descriptor and before the read, so the bytes come from the
    // very file that was found regular.
    const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read(fd, magic, sizeof magic) == 4 &&
                    std::memcmp(magic, "TZif", 4) == 0;
    close(fd);
    return ok;
}

// Reads rule text at `p`, advancing it over what it takes.
class RuleReader {
public:
    // Keeps a reference, so the string must outlive the reader.
    explicit RuleReader(const std::string &s) : s_(s) {}
    bool at_end() const { return p_ == s_.size(); }
    bool take(char c) {
        if (p_ < s_.size() && s_[p_] == c) {
            ++p_;
            return true;
        }
        return false;
    }
    bool next_is_name() const {
        return p_ < s_.size() && (s_[p_] == '<' || std::isalpha(static_cast<unsigned char>(s_[p_])));
    }
    // Three or more letters, or <...> of letters, digits and signs.
    bool name() {
        const std::size_t start = p_;
        if (take('<')) {
            while (p_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[p_])) || s_[p_] == '+' || s_[p_] == '-')) ++p_;
            // Only the characters between the brackets count: "<+03>" stops at position 4, and 4 -
            // 0 - 1 = 3 is just enough.
            return p_ - start - 1 >= 3 && take('>');
        }
        while (p_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[p_]))) ++p_;
        return p_ - start >= 3;
    }
    // A number of 1 to `digits` digits, at most `max`.
    bool number(int digits, long min, long max, long *out = nullptr) {
        long v = 0;
        int n = 0;
        // Stops after `digits` digits, which also keeps v small; a digit left over makes the
        // caller's next step fail.
        while (n < digits && p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) {
            v = v * 10 + (s_[p_++] - '0');
            ++n;
        }
        if (out != nullptr) *out = v;
        return n > 0 && v >= min && v <= max;
    }
    // [+-]hh[:mm[:ss]] with hours up to `max_hours`.
    bool clock(long max_hours) {
        if (!take('+')) take('-');
        if (!number(3, 0, max_hours)) return false;
        for (int part = 0; part < 2 && take(':'); ++part) {
            if (!number(2, 0, 59)) return false;
        }
        return true;
    }
    bool next_is_offset() const {
        return p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-' || std::isdigit(static_cast<unsigned char>(s_[p_])));
    }
    // Jn, n or Mm.w.d, then an optional /time.
    bool change() {
        if (take('J')) {
            if (!number(3, 1, 365)) return false;
        } else if (take('M')) {
            if (!number(2, 1, 12) || !take('.') || !number(1, 1, 5) || !take('.') || !number(1, 0, 6)) return false;
        } else if (!number(3, 0, 365)) {
            return false;
        }
        // Without a slash the time is optional and nothing more is read; 167 hours is one short of
        // a week.
        return !take('/') || clock(167);
    }

private:
    const std::string &s_;
    std::size_t p_ = 0;
};

}  // namespace

bool posix_tz_rule(const std::string &rule) {
    RuleReader r(rule);
    if (!r.name() || !r.clock(24)) return false;
    if (r.at_end()) return true;
    if (!r.name()) return false;
    // After the second name comes an offset, a comma or the end. In "CET-1CEST,M3.5.0,M10.5.0/3"
    // it is the comma, so the offset is skipped and both changes are read.
    if (r.next_is_offset() && !r.clock(24)) return false;
    if (r.at_end()) return true;
    return r.take(',') && r.change() && r.take(',') && r.change() && r.at_end();
}

TzCheck check_tz(const char *tz, const std::string &zone_dir) {
    TzCheck out;
    if (tz == nullptr) return out;
    std::string value = tz;
    if (!value.empty() && value[0] == ':') value.erase(0, 1);
    // The C library takes no name that climbs out of the zone directory.
    const bool climbs = value.find("..") != std::string::npos;
    const std::string file = !value.empty() && value[0] == '/' ? value : zone_dir + "/" + value;
    // An empty value would name the zone directory itself; like one with "..", it skips the file
    // lookup and goes to the rule test.
    if (!value.empty() && !climbs && zone_file(file)) {
        out.kind = TzKind::kZoneFile;
        out.file = file;
    } else if (posix_tz_rule(value)) {
        out.kind = TzKind::kPosixRule;
    } else {
        out.kind = TzKind::kUnknown;
    }
    return out;
}

}  // namespace trl::tools
