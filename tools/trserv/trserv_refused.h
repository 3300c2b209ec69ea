// The binds of one client that were refused because it held as many names as
// a client may: how many there were, and the first of the refused names,
// each once and in the order they came, to answer once the client is under
// the cap again (the library does not ask twice). The list is bounded, so
// that a client cannot make it costly; refusals past it are only counted.
#ifndef TRL_TOOLS_TRSERV_REFUSED_H
#define TRL_TOOLS_TRSERV_REFUSED_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace trl::tools {

class RefusedBinds {
public:
    static constexpr std::size_t kMaxWaiting = 64;

    void refuse(const std::string &name) {
        ++count_;
        if (waiting_.size() < kMaxWaiting && std::find(waiting_.begin(), waiting_.end(), name) == waiting_.end())
            waiting_.push_back(name);
    }
    // The client bound or unbound `name` itself: nothing left to answer.
    void forget(const std::string &name) {
        const auto it = std::find(waiting_.begin(), waiting_.end(), name);
        if (it != waiting_.end()) waiting_.erase(it);
    }
    // Takes the oldest waiting name; false when none waits.
    bool take(std::string &name) {
        if (waiting_.empty()) return false;
        name = std::move(waiting_.front());
        waiting_.pop_front();
        return true;
    }
    uint64_t count() const { return count_; }   // refusals so far, answered later or not
    const std::deque<std::string> &waiting() const { return waiting_; }

private:
    uint64_t count_ = 0;
    std::deque<std::string> waiting_;
};

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRSERV_REFUSED_H
