// Client keys and the served-schedule file.
#include "trserv_state.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "trl/tr_protocol.h"
#include "trserv_proc.h"

namespace trl::tools {
namespace {

// parse_served() wants this line to match exactly, so a file with any other first line is refused
// whole.
constexpr const char kServedHead[] = "trserv-served 1";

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

// The "-" keeps an empty field visible in records split on blanks. It cannot be confused with a
// name that is itself "-", which is written as "2d".
std::string hex(const std::string &s) { return s.empty() ? "-" : hex(s.data(), s.size()); }

// Upper-case digits are refused, so each byte has just one accepted spelling, the one hex()
// writes.
int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Two digits make one byte, high half first: "4a" gives 4 << 4 | 10, or 0x4a. An empty string and
// an odd length are refused. On failure `out` may hold the bytes decoded so far.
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

// The decoded length must equal the octet array exactly, so the copy neither overruns `bytes` nor
// leaves part of `t` unset.
bool unhex_time(const std::string &s, trl_mibtime &t) {
    std::string bytes;
    if (!unhex(s, bytes) || bytes.size() != sizeof t.octet) return false;
    std::memcpy(t.octet, bytes.data(), sizeof t.octet);
    return true;
}


}  // namespace





namespace {

bool contains(const std::vector<SchedulePeriod> &list, const SchedulePeriod &p) {
    return std::any_of(list.begin(), list.end(), [&](const SchedulePeriod &q) { return same_period(p, q); });
}

}  // namespace

std::string hex_text(const std::string &s) { return hex(s); }
bool unhex_text(const std::string &s, std::string &out) { return unhex(s, out); }

std::string ClientKey::text() const {
    return token + " " + std::to_string(process) + " " + std::to_string(started) + " " + std::to_string(pid) + " " +
           hex(name);
}

ClientKey client_key(pid_t process, uint32_t pid, const std::string &name, const std::string &token) {
    ClientKey k;
    k.token = token;
    k.process = process;
    // Without a token the start time is not looked up and stays 0, so valid() fails on both
    // counts.
    k.started = token.empty() ? 0 : process_start(process);
    k.pid = pid;
    k.name = name;
    return k;
}

std::string peer_token(int fd) {
    sockaddr_un addr{};
    socklen_t len = sizeof addr;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) return {};
    constexpr std::size_t kPrefix = sizeof TR_CLIENT_ADDR_PREFIX - 1;
    // An abstract name has no terminating NUL; the returned address length alone marks its end.
    // The wanted length is therefore the offset of sun_path, the leading NUL, the prefix and the
    // token digits, with nothing over.
    constexpr std::size_t kWant = offsetof(sockaddr_un, sun_path) + 1 + kPrefix + TR_CLIENT_TOKEN_HEX_LEN;
    if (len != kWant || addr.sun_path[0] != '\0' ||
        std::memcmp(addr.sun_path + 1, TR_CLIENT_ADDR_PREFIX, kPrefix) != 0) {
        return {};
    }
    std::string token(addr.sun_path + 1 + kPrefix, TR_CLIENT_TOKEN_HEX_LEN);
    for (const char ch : token) {
        if (nibble(ch) < 0) return {};
    }
    return token;
}

// The ranges' names are not compared. Periods are looked up in both directions because one
// direction would accept a subset: {A} is contained in {A, B} but is not the same. Order and
// repeats do not matter, so {A, A, B} equals {B, A}.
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

std::string format_served(uint64_t generation, const Schedule &served) {
    std::ostringstream out;
    out << kServedHead << "\ngeneration " << generation << "\n";
    for (const ScheduleRange &r : served.ranges) {
        // The period count ends the range line and tells parse_served() how many period lines to
        // read before it expects the next range or the end.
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

// The schedule is built in a local and moved to `out` only at the end line. `generation` is
// written as soon as its line is read, so its value means something only when the result is true.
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
        // The count is checked before any period is read, so a damaged number cannot make the list
        // grow past kMaxPeriods. A name written as "-" decodes to nothing and is refused.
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

}  // namespace trl::tools
