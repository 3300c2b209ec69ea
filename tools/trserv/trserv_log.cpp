// Log lines of the server, each written whole: to stderr after the time and
// the server's name, or to syslog.
#include "trserv_log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "tool_local_time.h"
#include "monotonic_clock.h"

namespace trl::tools {

using common::monotonic_ms;

namespace {

// Turns each message into zero or more log lines. log_line formats the text, one RepeatFilter
// shared by all its callers decides what to print, and each resulting entry is split at newlines
// before emit sends it to stderr or syslog. log_to_syslog switches the destination for all later
// lines.
std::string with_count(const std::string &text, uint64_t n) {
    return text + " (repeated " + std::to_string(n) + " times)";
}

bool g_syslog = false;

void emit(const std::string &line) {
    if (g_syslog) {
        // The line is passed as an argument, so a percent sign in it is not read as a format.
        syslog(LOG_INFO, "%s", line.c_str());
        return;
    }
    const std::string text = iso_text(std::time(nullptr)) + " trserv: " + line + "\n";
    std::fputs(text.c_str(), stderr);
}

}  // namespace

void log_to_syslog() {
    openlog("trserv", LOG_PID, LOG_DAEMON);
    g_syslog = true;
}

std::vector<std::string> RepeatFilter::pass(const std::string &text, int64_t now_ms) {
    std::vector<std::string> lines;
    // The same text at 0, 100, 200 and 1000 ms prints at 0, is counted twice, then prints with a
    // count of 3, the current one included. The window runs from the last printing, so a steady
    // flood still shows.
    if (any_ && text == last_) {
        if (now_ms - last_shown_ms_ < kWindowMs) {
            ++repeats_;
            return lines;
        }
        lines.push_back(repeats_ > 0 ? with_count(text, repeats_ + 1) : text);
    } else {
        // Only the hidden occurrences count here, since the first was already printed.
        if (any_ && repeats_ > 0) lines.push_back(with_count(last_, repeats_));
        lines.push_back(text);
        last_ = text;
        any_ = true;
    }
    repeats_ = 0;
    last_shown_ms_ = now_ms;
    return lines;
}

void log_line(const char *format, ...) {
    static RepeatFilter filter;
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    for (const std::string &entry : filter.pass(text, monotonic_ms())) {
        std::size_t at = 0;
        do {
            const std::size_t end = entry.find('\n', at);
            emit(entry.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? entry.size() : end + 1;
        } while (at < entry.size());
    }
}

}  // namespace trl::tools
