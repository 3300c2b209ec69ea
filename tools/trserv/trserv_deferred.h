// Changes a reload made to ranges of a client that is behind its reading:
// instead of queuing each reload's messages (a burst of reloads would pile up
// without bound), the server notes per range the schedule the client's copy
// is at and sends the difference to what is served once the client has read
// enough. Several reloads meanwhile become one change per range.
#ifndef TRL_TOOLS_TRSERV_DEFERRED_H
#define TRL_TOOLS_TRSERV_DEFERRED_H

#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

#include "trserv_held.h"

namespace trl::tools {

class DeferredChanges {
public:
    // The client's copy of `name` is at `version` once its queue is written;
    // a range noted already keeps the older version it was noted at.
    void add(const std::string &name, const ScheduleVersion &version) {
        if (at_.emplace(name, version).second) order_.push_back(name);
    }
    bool contains(const std::string &name) const { return at_.count(name) != 0; }
    bool empty() const { return at_.empty(); }
    void erase(const std::string &name) { at_.erase(name); }
    // The range noted first and its version; false when none is left.
    bool take(std::string &name, ScheduleVersion &version) {
        while (!order_.empty()) {
            name = std::move(order_.front());
            order_.pop_front();
            const auto it = at_.find(name);
            if (it == at_.end()) continue;   // erased meanwhile
            version = std::move(it->second);
            at_.erase(it);
            return true;
        }
        return false;
    }

private:
    std::unordered_map<std::string, ScheduleVersion> at_;
    std::deque<std::string> order_;
};

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRSERV_DEFERRED_H
