// One receiver of the library's log lines and trace points for every test:
// it takes over both sinks while it exists, keeps the text of each line and
// the line number of each trace point, and checks that every line carries
// the fixed routing values (level 7, module "UNKNOW_MODULE", tag "DEBUG",
// option 2). A line routed otherwise fails the test that owns the capture.
#ifndef TRL_TESTS_SUPPORT_LOG_CAPTURE_H
#define TRL_TESTS_SUPPORT_LOG_CAPTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "zt_log.h"

namespace trl::test {

class LogCapture {
public:
    LogCapture() { install(); }
    ~LogCapture() {
        zt_log_set_sink(nullptr, nullptr);
        zt_trace_set_sink(nullptr, nullptr);
        std::lock_guard<std::mutex> lk(mu_);
        EXPECT_FALSE(bad_routing()) << "a line carried the wrong level, module, tag or option: " << first_bad_;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Takes both sinks (again, after a test used a receiver of its own).
    void install() {
        zt_log_set_sink(&LogCapture::on_log, this);
        zt_trace_set_sink(&LogCapture::on_trace, this);
    }

    // Lines keep arriving but are not kept (routing is still checked): for
    // loops that log far more than a test wants to hold.
    void keep_lines(bool keep) { keep_.store(keep); }

    // Runs on the logging thread for every kept line, after it is recorded
    // and outside the capture's lock, so that it may act as a peer would
    // between two lines.
    void on_line(std::function<void(const std::string &)> fn) {
        std::lock_guard<std::mutex> lk(mu_);
        on_line_ = std::move(fn);
    }

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lk(mu_);
        return lines_;
    }
    int count(const std::string &line) const {
        std::lock_guard<std::mutex> lk(mu_);
        int n = 0;
        for (const auto &l : lines_) n += l == line;
        return n;
    }
    int count_prefix(const std::string &prefix) const {
        std::lock_guard<std::mutex> lk(mu_);
        int n = 0;
        for (const auto &l : lines_) n += l.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    // Line numbers of trace points in tr_client with `first` 0; any other
    // trace point is kept negated.
    std::vector<int> traces() const {
        std::lock_guard<std::mutex> lk(mu_);
        return traces_;
    }
    void clear() {
        std::lock_guard<std::mutex> lk(mu_);
        lines_.clear();
        traces_.clear();
    }
    bool bad_routing() const { return bad_routing_.load(); }

private:
    static void on_log(void *ctx, int level, const char *module, const char *tag, int option, const char *text) {
        auto *self = static_cast<LogCapture *>(ctx);
        const bool routed = level == 7 && std::string(module) == "UNKNOW_MODULE" && std::string(tag) == "DEBUG" &&
                            option == 2;
        if (!routed && !self->bad_routing_.exchange(true)) {
            std::lock_guard<std::mutex> lk(self->mu_);
            self->first_bad_ = text;
        }
        if (!self->keep_.load()) return;
        std::function<void(const std::string &)> fn;
        {
            std::lock_guard<std::mutex> lk(self->mu_);
            self->lines_.emplace_back(text);
            fn = self->on_line_;
        }
        if (fn) fn(text);
    }
    static void on_trace(void *ctx, int first, const char *file, int line) {
        auto *self = static_cast<LogCapture *>(ctx);
        std::lock_guard<std::mutex> lk(self->mu_);
        self->traces_.push_back(first == 0 && std::string(file) == "tr_client" ? line : -line);
    }

    mutable std::mutex mu_;
    std::vector<std::string> lines_;
    std::vector<int> traces_;
    std::function<void(const std::string &)> on_line_;
    std::atomic<bool> keep_{true};
    std::atomic<bool> bad_routing_{false};
    std::string first_bad_;
};

}  // namespace trl::test

#endif  // TRL_TESTS_SUPPORT_LOG_CAPTURE_H
