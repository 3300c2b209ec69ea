// Operator commands of the control socket, one line each, answered as
// control_protocol.h writes down from the server's state as the view shows it.
#include "trserv_control.h"

#include <algorithm>
#include <sstream>

#include "control_protocol.h"
#include "tool_json.h"
#include "schedule_print.h"
#include "trl/tr_protocol.h"
#include "trserv_log.h"
#include "trserv_text.h"
#include "trserv_wire.h"

namespace trl::tools {
namespace {

namespace ctl = control;

// The answer to a command the server does not take.
const std::string kCommandList = std::string(ctl::kErrorHead) +
    "commands: clients [--json] | ranges [--json] [NAME] | show CLIENT table|stat | "
    "debug CLIENT msg|detail|both on|off | reload\n";

template <typename Names>
std::string json_names(const Names &names) {
    std::string out = "[";
    for (const std::string &n : names) out += (out.size() > 1 ? ", " : "") + json_string(n);
    return out + "]";
}

bool all_digits(const std::string &s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// c's bindings of names the schedule does not serve, in binding order.
std::vector<std::string> unserved(const ControlView &view, const Client &c) {
    std::vector<std::string> out;
    for (const std::string &b : c.bound) {
        if (view.schedule.find(b) == nullptr) out.push_back(b);
    }
    return out;
}

// The clients a show or debug names: by the kernel's pid when `who` is one
// that some client has, or else by the name announced.
std::vector<const Client *> find_clients(const ControlView &view, const std::string &who) {
    std::vector<const Client *> found;
    if (all_digits(who)) {
        for (const auto &c : view.clients) {
            if (c->peer_pid > 0 && std::to_string(c->peer_pid) == who) found.push_back(c.get());
        }
        if (!found.empty()) return found;
    }
    for (const auto &c : view.clients) {
        if (c->have_info && c->name == who) found.push_back(c.get());
    }
    return found;
}

// The answer of "clients --json".
std::string clients_json(const ControlView &view) {
    std::string out = std::string(ctl::kOkHead) + "json\n{\"clients\": [";
    bool first = true;
    for (const auto &c : view.clients) {
        out += first ? "" : ", ";
        first = false;
        out += "{\"pid\": " + std::to_string(c->peer_pid) + ", \"known\": " + (c->have_info ? "true" : "false");
        if (c->have_info) {
            out += ", \"name\": " + json_string(c->name) + ", \"flags\": " + std::to_string(c->flags) +
                   ", \"claimed_pid\": " + std::to_string(c->pid);
        }
        out += ", \"bindings\": " + json_names(c->bound) + ", \"unserved\": " + json_names(unserved(view, *c));
        // The output queue: what its socket has not taken, and whether its
        // requests wait for that to go down.
        out += ", \"unread\": " + std::to_string(c->out.pending()) + ", \"slowed\": " + (c->paused ? "true" : "false");
        if (c->refused.count() > 0) {
            out += ", \"refused\": " + std::to_string(c->refused.count()) + ", \"waiting\": " +
                   json_names(c->refused.waiting());
        }
        out += "}";
    }
    return out + "]}\n";
}

// The answer of "ranges [--json] [NAME]" (words `w`).
std::string ranges_answer(const ControlView &view, const std::vector<std::string> &w) {
    const bool json = w.size() > 1 && w[1] == ctl::kJson;
    const std::size_t at = json ? 2 : 1;
    if (w.size() > at + 1) return kCommandList;
    std::vector<const ScheduleRange *> shown;
    if (w.size() == at + 1) {
        const ScheduleRange *r = view.schedule.find(w[at]);
        if (r == nullptr) return ctl::kFailHead + ("no time range '" + escaped(w[at]) + "' is served\n");
        shown.push_back(r);
    } else {
        for (const ScheduleRange &r : view.schedule.ranges) shown.push_back(&r);
    }
    // Who binds each range, in the order the clients came.
    auto binders = [&view](const std::string &name) {
        std::vector<const Client *> out;
        for (const auto &c : view.clients) {
            if (c->bound.contains(name)) out.push_back(c.get());
        }
        return out;
    };
    std::string out;
    if (json) {
        out = ctl::kOkHead + std::string("json\n{\"file\": ") + json_string(view.schedule_path) + ", \"ranges\": [";
        bool first = true;
        for (const ScheduleRange *r : shown) {
            out += first ? "" : ", ";
            first = false;
            out += "{\"name\": " + json_string(r->name) + ", \"text\": " + json_string(range_text(*r)) +
                   ", \"bound_by\": [";
            bool first_client = true;
            for (const Client *c : binders(r->name)) {
                out += first_client ? "" : ", ";
                first_client = false;
                out += "{\"pid\": " + std::to_string(c->peer_pid) + ", \"name\": " +
                       (c->have_info ? json_string(c->name) : "null") + "}";
            }
            out += "]}";
        }
        return out + "]}\n";
    }
    // The head says what follows: every range, or the one asked for among
    // all that are served.
    const std::string head = w.size() == at + 1 ? "time range " + escaped(shown.front()->name) + " (1 of " +
                                                      counted(view.schedule.ranges.size(), "time range") + ")"
                                                : counted(shown.size(), "time range");
    out = ctl::kOkHead + counted(shown.size(), "time range") + "\n# served from " + escaped(view.schedule_path) +
          ": " + head + "\n";
    for (const ScheduleRange *r : shown) {
        out += range_text(*r);
        const std::vector<const Client *> by = binders(r->name);
        out += "# bound by:";
        if (by.empty()) out += " no client";
        for (std::size_t i = 0; i < by.size(); ++i) {
            out += std::string(i == 0 ? " " : ", ") + "pid " + std::to_string(by[i]->peer_pid) + " " +
                   (by[i]->have_info ? escaped(by[i]->name) : "(no client info yet)");
        }
        out += "\n";
    }
    return out;
}


// The listing of "clients": one line per client whatever its names hold. The
// pid is the kernel's: the one show and debug go by.
std::string clients_answer(const ControlView &view) {
    std::ostringstream out;
    out << ctl::kOkHead << view.clients.size() << (view.clients.size() == 1 ? " client\n" : " clients\n");
    for (const auto &c : view.clients) {
        if (c->have_info) {
            out << "pid " << c->peer_pid << " name " << escaped(c->name) << " flags " << c->flags;
            if (c->pid != static_cast<uint32_t>(c->peer_pid)) out << " (warning: claims pid " << c->pid << ")";
        } else {
            out << "process " << c->peer_pid << " (no client info yet)";
        }
        out << " bindings " << c->bound.size() << ":";
        for (const std::string &b : c->bound) out << " " << escaped(b);
        if (c->refused.count() > 0) {
            out << " refused " << c->refused.count() << " waiting " << c->refused.waiting().size() << ":";
            for (const std::string &b : c->refused.waiting()) out << " " << escaped(b);
        }
        // Bound names the schedule lacks: the client's answer for them is
        // "unknown", most often a typing error on either side.
        const std::vector<std::string> missing = unserved(view, *c);
        if (!missing.empty()) {
            out << " not served " << missing.size() << ":";
            for (const std::string &b : missing) out << " " << escaped(b);
        }
        out << "\n";
    }
    return out.str();
}

// A command answered at once, from the view or refused.
ControlCommand answer(std::string text) {
    ControlCommand cmd;
    cmd.answer = std::move(text);
    return cmd;
}

// "show CLIENT table|stat" and "debug CLIENT msg|detail|both on|off" (words
// `w`): the message and its targets, or the answer that refuses them.
ControlCommand send_command(const ControlView &view, const std::vector<std::string> &w) {
    ControlCommand cmd;
    uint32_t a = 0, b = 0;
    cmd.show = w[0] == ctl::kShow;
    if (cmd.show) {
        if (w[2] == ctl::kShowTable) {
            a = TR_SHOW_TIME_RANGE;
        } else if (w[2] == ctl::kShowStat) {
            a = TR_SHOW_STAT;
        } else {
            return answer(ctl::kErrorHead + std::string("show takes table or stat, not '") + w[2] + "'\n");
        }
    } else {
        if (w[2] == ctl::kDebugMsg) {
            a = TR_DEBUG_MSG;
        } else if (w[2] == ctl::kDebugDetail) {
            a = TR_DEBUG_DETAIL;
        } else if (w[2] == ctl::kDebugBoth) {
            a = TR_DEBUG_BOTH;
        } else {
            return answer(ctl::kErrorHead + std::string("debug takes msg, detail or both, not '") + w[2] + "'\n");
        }
        if (w[3] == ctl::kDebugOn) {
            b = TR_DEBUG_ON;
        } else if (w[3] != ctl::kDebugOff) {
            return answer(ctl::kErrorHead + std::string("debug takes on or off, not '") + w[3] + "'\n");
        }
    }
    const std::vector<const Client *> found = find_clients(view, w[1]);
    if (found.empty()) return answer(ctl::kFailHead + std::string("no client with the name or pid '") + w[1] + "'\n");
    const bool ok = cmd.show ? plan_lib_show(cmd.plan, a) : plan_lib_debug(cmd.plan, a, b);
    if (!ok) return answer(ctl::kErrorHead + std::string("cannot encode the message\n"));
    cmd.kind = ControlCommand::Kind::kSend;
    for (const Client *c : found) cmd.targets.push_back(c->id);
    return cmd;
}

}  // namespace

ControlCommand read_control_command(const std::string &line, const ControlView &view) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string t; in >> t;) w.push_back(t);
    if (w.empty()) return answer(kCommandList);
    if (w[0] == ctl::kClients && w.size() == 2 && w[1] == ctl::kJson) return answer(clients_json(view));
    if (w[0] == ctl::kRanges) return answer(ranges_answer(view, w));
    if (w[0] == ctl::kClients && w.size() == 1) return answer(clients_answer(view));
    if (w[0] == ctl::kReload && w.size() == 1) {
        ControlCommand cmd;
        cmd.kind = ControlCommand::Kind::kReload;
        return cmd;
    }
    if ((w[0] == ctl::kShow && w.size() == 3) || (w[0] == ctl::kDebug && w.size() == 4)) return send_command(view, w);
    return answer(kCommandList);
}

std::string reload_answer(bool ok, const std::string &report) {
    return (ok ? ctl::kOkHead : ctl::kFailHead) + report + "\n";
}

std::string sent_answer(const ControlCommand &command, const std::string &line,
                        const std::vector<const Client *> &sent) {
    std::string out = ctl::kOkHead;
    std::vector<long> targets;
    for (const Client *c : sent) {
        targets.push_back(static_cast<long>(c->peer_pid));
        out += "sent " + line.substr(0, line.find(' ')) + " to " + describe(*c) + "\n";
    }
    if (command.show) out += ctl::targets_line(targets);
    return out;
}

}  // namespace trl::tools
