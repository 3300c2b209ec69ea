// How many log lines one client may cause: every bind and unbind logs a line
// of its own, which the repeat filter cannot collapse, so that one client
// could fill the log. At most kLinesPerWindow lines a second; the rest are
// counted, and their number is said once (as the next second's first line,
// or when the client goes).
#ifndef TRL_TOOLS_TRSERV_LOG_BUDGET_H
#define TRL_TOOLS_TRSERV_LOG_BUDGET_H

#include <cstdint>

namespace trl::tools {

class LineBudget {
public:
    static constexpr uint64_t kLinesPerWindow = 20;
    static constexpr int64_t kWindowMs = 1000;

    // Whether one more line may go to the log at `now_ms` (a monotonic
    // clock). `left_out` gets the number of lines left out in the window
    // that ends here, to be said before this one, or 0.
    bool take(int64_t now_ms, uint64_t &left_out) {
        left_out = 0;
        if (!started_ || now_ms - window_start_ms_ >= kWindowMs) {
            left_out = take_left_out();
            used_ = 0;
            window_start_ms_ = now_ms;
            started_ = true;
        }
        if (used_ < kLinesPerWindow) {
            ++used_;
            return true;
        }
        ++left_out_;
        return false;
    }
    // The lines left out and not said yet; they count as said from now on.
    uint64_t take_left_out() {
        const uint64_t n = left_out_;
        left_out_ = 0;
        return n;
    }

private:
    int64_t window_start_ms_ = 0;
    uint64_t used_ = 0;
    uint64_t left_out_ = 0;
    bool started_ = false;
};

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRSERV_LOG_BUDGET_H
