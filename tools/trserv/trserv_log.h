// The server's log: one line per event on standard error, after the local
// time in ISO 8601 and the program's name, or to syslog (facility daemon,
// without the time: syslog adds its own). A line repeated in a burst (a
// failing accept, a client flooding refused requests) is printed at most once
// a second, with the number of times it occurred. A text of several lines
// gives one log line each.
#ifndef TRL_TOOLS_TRSERV_LOG_H
#define TRL_TOOLS_TRSERV_LOG_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "tool_counted.h"

namespace trl::tools {

void log_line(const char *format, ...) __attribute__((format(printf, 1, 2)));

// From now on the log goes to syslog, as "trserv" of facility LOG_DAEMON.
void log_to_syslog();


// Decides what a line turns into on the log. A line identical to the last
// one printed less than a second ago is only counted. The count comes out
// with the next line printed for that text ("TEXT (repeated N times)": N
// occurrences since it was last printed) or, when another text comes first,
// as such a line ahead of it.
class RepeatFilter {
public:
    static constexpr int64_t kWindowMs = 1000;
    // The lines to print for `text` arriving at `now_ms` (a monotonic clock).
    std::vector<std::string> pass(const std::string &text, int64_t now_ms);

private:
    std::string last_;
    int64_t last_shown_ms_ = 0;
    uint64_t repeats_ = 0;   // occurrences of last_ not printed yet
    bool any_ = false;
};

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRSERV_LOG_H
