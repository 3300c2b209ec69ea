// Unit queue and writing of a client's output.
#include "trserv_output.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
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

// How much of the queue to offer the socket now: whole units only, as many
// as its free room holds (the kernel counts its own overhead against the
// buffer too, hence the margin), so that a client finds each change whole
// in its socket. When not even the first fits, the first goes anyway once the
// socket is as empty as the kernel's own "writable" (a quarter full): a unit
// larger than the buffer can only go in parts.
std::size_t OutputQueue::offer(int fd) const {
    int queued = 0, size = 0;
    socklen_t len = sizeof size;
    if (ioctl(fd, SIOCOUTQ, &queued) != 0 || getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &len) != 0 || size <= 0) {
        return pending();
    }
    const long room = (static_cast<long>(size) - queued) * 3 / 4 - 8192;
    std::size_t offer = 0;
    for (const Unit &u : units_) {
        const uint64_t end = u.end - written_;
        if (static_cast<long>(end) > room) break;
        offer = static_cast<std::size_t>(end);
    }
    if (offer == 0 && queued <= size / 4 && !units_.empty()) offer = static_cast<std::size_t>(units_.front().end - written_);
    return std::min(offer, pending());
}

OutputQueue::Write OutputQueue::write_to(int fd, int64_t now_ms, std::vector<std::string> &done, int &error) {
    bool took = false;
    Write result = Write::kAll;
    while (!empty()) {
        const std::size_t now = offer(fd);
        if (now == 0) {
            result = Write::kSome;
            break;
        }
        const ssize_t n = send(fd, bytes_.data() + off_, now, MSG_NOSIGNAL | MSG_DONTWAIT);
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
