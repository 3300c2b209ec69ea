// Unit queue and writing of a client's output.
#include "trserv_output.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace trl::tools {

FlowLimits flow_limits(std::size_t queue_limit) {
    FlowLimits l;
    l.hard_limit = queue_limit;
    l.high_water = std::min<std::size_t>(l.high_water, queue_limit / 4);
    l.low_water = l.high_water / 4;
    return l;
}

void OutputQueue::push(const MessagePlan &plan, uint32_t &seq, const std::string &name, int64_t now_ms) {
    if (plan.empty()) return;
    if (empty()) idle_since_ms_ = now_ms;
    plan.queue_for(bytes_, seq);
    units_.push_back({written_ + pending(), name});
    if (!name.empty()) ++unsent_[name];
}

void OutputQueue::unit_done(std::vector<std::string> &done) {
    const Unit &u = units_.front();
    if (!u.name.empty()) {
        const auto it = unsent_.find(u.name);
        if (it != unsent_.end() && --it->second == 0) unsent_.erase(it);
        done.push_back(u.name);
    }
    units_.pop_front();
}

OutputQueue::Write OutputQueue::write_to(int fd, int64_t now_ms, std::vector<std::string> &done, int &error) {
    bool took = false;
    Write result = Write::kAll;
    while (!empty()) {
        const ssize_t n = send(fd, bytes_.data() + off_, pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            off_ += static_cast<std::size_t>(n);
            written_ += static_cast<uint64_t>(n);
            took = true;
            while (!units_.empty() && units_.front().end <= written_) unit_done(done);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            result = Write::kSome;
            break;
        }
        error = n < 0 ? errno : EPIPE;
        return Write::kFailed;
    }
    if (took) idle_since_ms_ = now_ms;
    if (empty()) {
        // A queue that once grew large gives its memory back when emptied.
        if (bytes_.capacity() > 65536) {
            std::vector<uint8_t>().swap(bytes_);
        } else {
            bytes_.clear();
        }
        off_ = 0;
    } else if (off_ >= 65536) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(off_));
        off_ = 0;
    }
    return result;
}

void OutputQueue::clear() {
    written_ += pending();
    std::vector<uint8_t>().swap(bytes_);
    off_ = 0;
    units_.clear();
    unsent_.clear();
}

}  // namespace trl::tools
