// Log lines of the server, prefixed with its name, written whole to stderr.
#include "trserv_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "trserv_clock.h"

namespace trl::tools {
namespace {

std::string with_count(const std::string &text, uint64_t n) {
    return text + " (repeated " + std::to_string(n) + " times)";
}

}  // namespace

std::vector<std::string> RepeatFilter::pass(const std::string &text, int64_t now_ms) {
    std::vector<std::string> lines;
    if (any_ && text == last_) {
        if (now_ms - last_shown_ms_ < kWindowMs) {
            ++repeats_;
            return lines;
        }
        lines.push_back(repeats_ > 0 ? with_count(text, repeats_ + 1) : text);
    } else {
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
    for (const std::string &line : filter.pass(text, monotonic_ms())) std::fprintf(stderr, "trserv: %s\n", line.c_str());
}

}  // namespace trl::tools
