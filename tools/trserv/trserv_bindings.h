// One client's bound names: kept in binding order for the listing, with an
// index so that a bind, an unbind or a reload's "is it bound?" costs the same
// whether the client holds ten names or thousands.
#ifndef TRL_TOOLS_TRSERV_BINDINGS_H
#define TRL_TOOLS_TRSERV_BINDINGS_H

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace trl::tools {

class Bindings {
public:
    using const_iterator = std::list<std::string>::const_iterator;

    Bindings() = default;
    // The index views the list's own nodes: never copied or moved apart.
    Bindings(const Bindings &) = delete;
    Bindings &operator=(const Bindings &) = delete;

    bool contains(const std::string &name) const { return index_.count(name) != 0; }
    // Appends `name`; false when it was bound already (the order stays).
    bool add(const std::string &name) {
        if (contains(name)) return false;
        order_.push_back(name);
        index_.emplace(order_.back(), std::prev(order_.end()));
        return true;
    }
    // False when `name` was not bound.
    bool remove(const std::string &name) {
        const auto it = index_.find(name);
        if (it == index_.end()) return false;
        const auto node = it->second;
        index_.erase(it);   // the key views the node's text: erase it first
        order_.erase(node);
        return true;
    }
    std::size_t size() const { return order_.size(); }
    const_iterator begin() const { return order_.begin(); }
    const_iterator end() const { return order_.end(); }

private:
    std::list<std::string> order_;   // list nodes never move, so the keys below stay valid
    std::unordered_map<std::string_view, std::list<std::string>::iterator> index_;
};

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRSERV_BINDINGS_H
