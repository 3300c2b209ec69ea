/*
 * Decides whether a TZ value names a readable zone file or is a complete POSIX rule, and reports
 * the result as a sentence (zone_problem) or as a kind (check_tz). Both strip one leading colon,
 * then ask zone_file_named and, failing that, posix_tz_rule, so they agree when given the same
 * directory. zone_problem works the directory out from TZDIR, while check_tz expects it ready
 * made.
 */
#include "tool_zone_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace trl::tools {
namespace {

constexpr const char kDefaultZoneDirectory[] = "/usr/share/zoneinfo";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Reads the rule from left to right; each step advances `at` past what it
// accepts and fails without a guess.
class RuleReader {
public:
    // The string is held by reference and must live as long as the reader.
    explicit RuleReader(const std::string &s) : s_(s) {}

    bool whole() {
        if (!name() || !offset(24, true)) return false;
        // A rule may end after the first offset, as "UTC0" does, or after the second name and its
        // offset; once a comma follows, both dates are required.
        if (done()) return true;
        if (!name()) return false;
        if (!done() && peek() != ',' && !offset(24, true)) return false;
        if (done()) return true;
        return take(',') && date_time() && take(',') && date_time() && done();
    }

private:
    bool done() const { return at_ == s_.size(); }
    // Yields NUL at the end, which matches no character the rule grammar looks for, so the loops
    // and take() stop there without bounds checks of their own.
    char peek() const { return done() ? '\0' : s_[at_]; }
    bool take(char c) {
        if (peek() != c) return false;
        ++at_;
        return true;
    }

    // At least three letters, or <...> of at least three letters, digits, '+' and '-'.
    bool name() {
        std::size_t n = 0;
        if (take('<')) {
            while (is_letter(peek()) || is_digit(peek()) || peek() == '+' || peek() == '-') ++at_, ++n;
            return n >= 3 && take('>');
        }
        while (is_letter(peek())) ++at_, ++n;
        return n >= 3;
    }

    // A number of `min_digits` to `max_digits` digits no larger than `max`.
    bool number(std::size_t min_digits, std::size_t max_digits, long max, long &value) {
        std::size_t n = 0;
        value = 0;
        while (is_digit(peek()) && n < max_digits) value = value * 10 + (s_[at_++] - '0'), ++n;
        // A further digit is refused here rather than left for the next step: with two digits
        // allowed, "024" reads 02, sees the 4 and fails.
        return n >= min_digits && !is_digit(peek()) && value <= max;
    }

    // [+-]h[h..][:mm[:ss]]; hours up to `max_hours`.
    bool offset(long max_hours, bool signed_ok) {
        if (signed_ok && (peek() == '+' || peek() == '-')) ++at_;
        long v = 0;
        // The hour limit sets the width: three digits for times up to 167, two for zone offsets up
        // to 24.
        if (!number(1, max_hours > 99 ? 3 : 2, max_hours, v)) return false;
        for (int part = 0; part < 2 && take(':'); ++part) {
            if (!number(2, 2, 59, v)) return false;
        }
        return true;
    }

    // Jn, n or Mm.w.d, then an optional /time.
    bool date_time() {
        long v = 0;
        if (take('J')) {
            if (!number(1, 3, 365, v) || v < 1) return false;
        } else if (take('M')) {
            // number() has no lower bound, so month and week are tested against 1 separately; the
            // weekday may be 0. "M10.5.0/3" reads 10, 5 and 0, then 3 as the hour.
            if (!number(1, 2, 12, v) || v < 1 || !take('.') || !number(1, 1, 5, v) || v < 1 || !take('.') ||
                !number(1, 1, 6, v)) {
                return false;
            }
        } else if (!number(1, 3, 365, v)) {
            return false;
        }
        return !take('/') || offset(167, true);
    }

    const std::string &s_;
    std::size_t at_ = 0;
};

}  // namespace

std::string zone_directory(const char *tzdir) {
    return tzdir != nullptr && *tzdir != '\0' ? tzdir : kDefaultZoneDirectory;
}

bool zone_file_named(const std::string &name, const std::string &directory) {
    if (name.empty()) return false;
    const std::string path = name[0] == '/' ? name : directory + "/" + name;
    // The path may be any kind of file: O_NONBLOCK avoids waiting on a FIFO, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    char magic[4] = {};
    // fstat looks at the file already open, so the check and the read cannot concern two different
    // files; fewer than four bytes is a refusal.
    const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read(fd, magic, sizeof magic) == 4 &&
                    std::memcmp(magic, "TZif", 4) == 0;
    close(fd);
    return ok;
}

bool posix_tz_rule(const std::string &rule) { return RuleReader(rule).whole(); }

std::string zone_problem(const char *tz, const char *tzdir) {
    if (tz == nullptr) return "";
    const std::string value = tz;
    // compare() on an empty value is well defined and simply differs from ":", so no length test
    // is needed.
    const std::string name = value.compare(0, 1, ":") == 0 ? value.substr(1) : value;
    const std::string directory = zone_directory(tzdir);
    // Handled first because an empty name gets its own message, and the name[0] further down needs
    // at least one character.
    if (name.empty()) {
        return "TZ is set but names no zone: local time is taken as UTC; unset TZ for the system's zone "
               "(/etc/localtime)";
    }
    if (zone_file_named(name, directory) || posix_tz_rule(name)) return "";
    const std::string where = name[0] == '/' ? name + " is not one" : "none under " + directory;
    return "TZ='" + value + "' names no zone file (" + where +
           ") and is no POSIX TZ rule: local time is taken as UTC (+0000); give a zone name, a rule, or unset TZ "
           "for the system's zone (/etc/localtime)";
}

TzCheck check_tz(const char *tz, const std::string &directory) {
    TzCheck out;
    if (tz == nullptr) return out;
    std::string name = tz;
    if (name.compare(0, 1, ":") == 0) name.erase(0, 1);
    if (zone_file_named(name, directory)) {
        out.kind = TzKind::kZoneFile;
        // The path is put together as in zone_file_named, so `file` is the one that was opened;
        // for the other kinds it stays empty.
        out.file = name[0] == '/' ? name : directory + "/" + name;
    } else {
        out.kind = posix_tz_rule(name) ? TzKind::kPosixRule : TzKind::kUnknown;
    }
    return out;
}

}  // namespace trl::tools
