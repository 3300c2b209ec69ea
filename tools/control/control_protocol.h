// The operator protocol of trserv's control socket, the one definition trserv
// and trctl both use: one request line in, one answer out, then the server
// closes the connection.
//
// An answer's first word is its status: "ok", "fail" (a negative answer) or
// "error" (a bad command); text for the operator follows. An answer to show
// ends with a line for machines, "targets: PID...", the kernel pids of the
// clients the request went to: trctl reads their show lines by these, never
// out of the text meant for people.
#ifndef TRL_TOOLS_CONTROL_CONTROL_PROTOCOL_H
#define TRL_TOOLS_CONTROL_CONTROL_PROTOCOL_H

#include <cstddef>
#include <string>
#include <vector>

namespace trl::tools::control {

// Request words: "clients [--json]", "ranges [--json] [NAME]", "reload",
// "show CLIENT table|stat", "debug CLIENT msg|detail|both on|off".
constexpr char kClients[] = "clients";
constexpr char kRanges[] = "ranges";
constexpr char kReload[] = "reload";
constexpr char kShow[] = "show";
constexpr char kDebug[] = "debug";
constexpr char kJson[] = "--json";
constexpr char kShowTable[] = "table";
constexpr char kShowStat[] = "stat";
constexpr char kDebugMsg[] = "msg";
constexpr char kDebugDetail[] = "detail";
constexpr char kDebugBoth[] = "both";
constexpr char kDebugOn[] = "on";
constexpr char kDebugOff[] = "off";

// The longest request the server waits for: past this many bytes without a
// line end it answers "error: command line too long".
constexpr std::size_t kMaxRequest = 4096;

// Answer heads: the status word and the separator the text follows.
constexpr char kOkHead[] = "ok: ";
constexpr char kFailHead[] = "fail: ";
constexpr char kErrorHead[] = "error: ";

enum class Status { Ok, Fail, Error };

// The status of an answer by its first word; anything but "ok" and "fail"
// counts as an error.
Status reply_status(const std::string &reply);

// The line that ends an answer to show: "targets: 123 456\n".
std::string targets_line(const std::vector<long> &pids);

struct Reply {
    Status status = Status::Error;
    std::string text;              // the answer without its targets line
    bool has_targets = false;      // a well-formed targets line ended it
    std::vector<long> targets;     // its pids, in the server's order
};

// Splits an answer into its status, its text and its targets. A targets line
// counts only as the answer's last line and with positive decimal pids;
// anything else stays in the text.
Reply parse_reply(const std::string &reply);

}  // namespace trl::tools::control

#endif  // TRL_TOOLS_CONTROL_CONTROL_PROTOCOL_H
