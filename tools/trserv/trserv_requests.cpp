// The server's answers to its clients' requests: who a client is, what a
// bind or an unbind sends it, and when its copy of a range goes on record.
#include "trserv_server.h"

#include "trl/tr_protocol.h"
#include "monotonic_clock.h"
#include "trserv_log.h"
#include "trserv_push.h"
#include "trserv_text.h"
#include "trserv_wire.h"

namespace trl::tools {

using common::monotonic_ms;


// The pid shown is the kernel's; a claimed one that differs is shown too.
std::string describe(const Client &c) {
    std::string text = "#" + std::to_string(c.id);
    if (!c.have_info) return text + " (process " + std::to_string(c.peer_pid) + ")";
    text += " " + escaped(c.name) + " (pid " + std::to_string(c.peer_pid);
    if (c.pid != static_cast<uint32_t>(c.peer_pid)) text += ", claims " + std::to_string(c.pid);
    return text + ")";
}

void Server::handle_message(Client &c, uint16_t type, uint8_t *payload, uint16_t len) {
    switch (type) {
    case TR_MSG_CLIENT_INFO: {
        tr_client_info_msg info;
        if (!read_client_info(payload, len, info)) {
            drop(c, "bad client-info payload of " + std::to_string(len) + " bytes");
            return;
        }
        c.have_info = true;
        c.name = info.name;
        c.pid = info.pid;
        c.flags = info.flags;
        if (c.vouched) held_.leave(c.key);
        c.key = client_key(c.peer_pid, c.pid, c.name, c.token);
        c.vouched = held_.claim(c.key);
        if (!c.vouched && c.key.valid()) {
            // One socket at a time can hold the token's address: an earlier
            // connection of the same key has been closed, though its end may
            // not have been read yet. It ends now, and this one takes over.
            for (auto &o : clients_) {
                if (o.get() == &c || !o->vouched || o->key.text() != c.key.text()) continue;
                disconnected(*o);
                held_.leave(o->key);
                o->vouched = false;
            }
            c.vouched = held_.claim(c.key);
        }
        if (client_may_log(c))
            log_line("client #%llu is %s (pid %u, flags %u)", static_cast<unsigned long long>(c.id),
                     escaped(c.name).c_str(), static_cast<unsigned>(c.pid), static_cast<unsigned>(c.flags));
        return;
    }
    case TR_MSG_BIND_TIME_RANGE:
    case TR_MSG_UNBIND_TIME_RANGE: {
        tr_time_range_msg msg;
        if (!read_time_range(payload, len, msg)) {
            drop(c, "bad bind payload of " + std::to_string(len) + " bytes");
            return;
        }
        const std::string name = msg.name;
        if (name.empty()) {
            drop(c, "bind without a name");
            return;
        }
        if (type == TR_MSG_BIND_TIME_RANGE) {
            bind_name(c, name);
        } else {
            unbind_name(c, name);
        }
        return;
    }
    default:
        drop(c, "unexpected message type " + std::to_string(type));
        return;
    }
}

// Answers a bind with the range as configured now. The delete in front makes
// the client's copy exactly the configured one even when it kept periods
// from an earlier server that served another file; for a name that is not
// configured it removes such a stale copy and nothing else. A client known to
// hold a copy (from its earlier connection, or from an earlier server) gets
// only the differences: a range that stayed the same never changes its
// answers during a reconnection or a restart.
void Server::bind_name(Client &c, const std::string &name) {
    if (!c.bound.contains(name) && c.bound.size() >= kMaxBindingsPerClient) {
        // Not answered until an unbind makes room (bind_refused()).
        c.refused.refuse(name);
        if (client_may_log(c))
            log_line("%s: bind refused, already %zu names bound", describe(c).c_str(), c.bound.size());
        return;
    }
    c.refused.forget(name);
    const bool first = c.bound.add(name);
    c.deferred.erase(name);   // the answer below brings the copy up to date
    const ScheduleRange *r = schedule_.find(name);
    ScheduleVersion saved;
    if (first && c.vouched && held_.holds(c.key, name, saved)) {
        const ScheduleRange *was = saved->find(name);
        if (client_may_log(c))
            log_line("%s binds %s again (holds its copy%s)", describe(c).c_str(), escaped(name).c_str(),
                     same_range(was, r) ? "" : ", changed since");
        MessagePlan plan;
        if (!plan_from_copy(plan, name, was, r)) log_line("cannot encode time range %s", escaped(name).c_str());
        queue_change(c, name, plan);
        return;
    }
    if (client_may_log(c))
        log_line("%s binds %s%s", describe(c).c_str(), escaped(name).c_str(), r ? "" : " (not configured)");
    MessagePlan plan;
    if (!plan_bind_answer(plan, name, r)) log_line("cannot encode time range %s", escaped(name).c_str());
    queue_change(c, name, plan);
}

// The client keeps its copy of an unbound name and would go on answering from
// it, however stale it gets: the delete makes the name answer "unknown".
void Server::unbind_name(Client &c, const std::string &name) {
    c.bound.remove(name);
    c.deferred.erase(name);
    c.refused.forget(name);
    if (client_may_log(c)) log_line("%s unbinds %s", describe(c).c_str(), escaped(name).c_str());
    MessagePlan plan;
    if (!plan_time_range_del(plan, name)) log_line("cannot encode time range %s", escaped(name).c_str());
    queue_change(c, name, plan);
    bind_refused(c);
}

bool Server::client_may_log(Client &c) {
    uint64_t left_out = 0;
    const bool may = c.log_budget.take(monotonic_ms(), left_out);
    say_left_out(c, left_out);
    return may;
}

void Server::say_left_out(const Client &c, uint64_t left_out) {
    if (left_out > 0) log_line("%s: %s left out", describe(c).c_str(), counted(left_out, "log line").c_str());
}

void Server::bind_refused(Client &c) {
    std::string name;
    while (c.open() && c.bound.size() < kMaxBindingsPerClient && c.refused.take(name)) bind_name(c, name);
}

void Server::queue_change(Client &c, const std::string &name, const MessagePlan &plan) {
    if (!c.open()) return;
    if (plan.empty()) {
        // Nothing changes: what the client held it still holds.
        delivered(c, name);
        return;
    }
    std::string error;
    if (c.vouched && !held_.release(c.key, name, error)) log_line("cannot write state: %s", error.c_str());
    c.out.push(plan, c.seq, name, monotonic_ms());
    queued(c);
}

void Server::delivered(Client &c, const std::string &name) {
    if (c.vouched && c.bound.contains(name) && !c.out.unsent(name) && !c.deferred.contains(name)) {
        held_.hold(c.key, name, served_);
    }
}

void Server::send_deferred(Client &c) {
    std::string name;
    ScheduleVersion was;
    while (c.open() && !c.paused && c.deferred.take(name, was)) {
        if (!c.bound.contains(name)) continue;
        MessagePlan plan;
        if (!plan_from_copy(plan, name, was->find(name), schedule_.find(name))) {
            log_line("cannot encode time range %s", escaped(name).c_str());
        }
        queue_change(c, name, plan);
    }
}

}  // namespace trl::tools
