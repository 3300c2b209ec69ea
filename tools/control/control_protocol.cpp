// The control protocol's answers: status, and the targets line written by
// trserv and read by trctl.
#include "control_protocol.h"

#include <cstring>

namespace trl::tools::control {
namespace {

// Writes and reads the last line of an answer that carries pids. targets_line builds it, and
// parse_reply takes it off again, using read_pids to check the numbers. The status is set first,
// and a line that fails a test stays in the text without being reported.
constexpr char kTargets[] = "targets:";
constexpr char kOkWord[] = "ok";
constexpr char kFailWord[] = "fail";

bool starts_with(const std::string &s, const char *prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// The pids of a targets line's rest (" 123 456"); false unless each is one
// space and a positive decimal number.
bool read_pids(const std::string &rest, std::vector<long> &pids) {
    std::size_t at = 0;
    while (at < rest.size()) {
        if (rest[at] != ' ') return false;
        const std::size_t start = ++at;
        long pid = 0;
        while (at < rest.size() && rest[at] >= '0' && rest[at] <= '9') {
            // Tested before the multiplication, so the value never grows past ten digits.
            if (pid > 999999999L) return false;
            pid = pid * 10 + (rest[at++] - '0');
        }
        if (at == start || pid <= 0) return false;
        pids.push_back(pid);
    }
    return true;
}

}  // namespace

Status reply_status(const std::string &reply) {
    if (starts_with(reply, kOkWord)) return Status::Ok;
    if (starts_with(reply, kFailWord)) return Status::Fail;
    return Status::Error;
}

std::string targets_line(const std::vector<long> &pids) {
    std::string line = kTargets;
    for (const long pid : pids) line += " " + std::to_string(pid);
    return line + "\n";
}

Reply parse_reply(const std::string &reply) {
    Reply r;
    r.status = reply_status(reply);
    r.text = reply;
    if (reply.empty() || reply.back() != '\n') return r;
    const std::size_t prev = reply.rfind('\n', reply.size() - 2);
    const std::size_t start = prev == std::string::npos ? 0 : prev + 1;
    const std::string last = reply.substr(start, reply.size() - 1 - start);
    // A targets line needs a line before it. "ok: x\ntargets: 12 34\n" has start 6, giving the
    // text "ok: x\n" and the pids 12 and 34, while a targets line alone (start 0) stays text.
    if (start == 0 || !starts_with(last, kTargets)) return r;
    std::vector<long> pids;
    if (!read_pids(last.substr(std::strlen(kTargets)), pids)) return r;
    r.text.erase(start);
    r.has_targets = true;
    r.targets = std::move(pids);
    return r;
}

}  // namespace trl::tools::control
