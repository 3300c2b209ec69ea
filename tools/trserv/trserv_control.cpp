// Operator commands of the control socket, one line each, answered as
// control_protocol.h writes down.
#include <sstream>

#include "control_protocol.h"
#include "tool_json.h"
#include "schedule_print.h"
#include "trl/tr_protocol.h"
#include "trserv_log.h"
#include "trserv_server.h"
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

}  // namespace

std::vector<std::string> Server::unserved(const Client &c) const {
    std::vector<std::string> out;
    for (const std::string &b : c.bound) {
        if (schedule_.find(b) == nullptr) out.push_back(b);
    }
    return out;
}

std::string Server::clients_json() const {
    std::string out = std::string(ctl::kOkHead) + "json\n{\"clients\": [";
    bool first = true;
    for (const auto &c : clients_) {
        out += first ? "" : ", ";
        first = false;
        out += "{\"pid\": " + std::to_string(c->peer_pid) + ", \"known\": " + (c->have_info ? "true" : "false");
        if (c->have_info) {
            out += ", \"name\": " + json_string(c->name) + ", \"flags\": " + std::to_string(c->flags) +
                   ", \"claimed_pid\": " + std::to_string(c->pid);
        }
        out += ", \"bindings\": " + json_names(c->bound) + ", \"unserved\": " + json_names(unserved(*c));
        if (c->refused.count() > 0) {
            out += ", \"refused\": " + std::to_string(c->refused.count()) + ", \"waiting\": " +
                   json_names(c->refused.waiting());
        }
        out += "}";
    }
    return out + "]}\n";
}

std::string Server::ranges_answer(const std::vector<std::string> &w) const {
    const bool json = w.size() > 1 && w[1] == ctl::kJson;
    const std::size_t at = json ? 2 : 1;
    if (w.size() > at + 1) return kCommandList;
    std::vector<const ScheduleRange *> shown;
    if (w.size() == at + 1) {
        const ScheduleRange *r = schedule_.find(w[at]);
        if (r == nullptr) return ctl::kFailHead + ("no time range '" + escaped(w[at]) + "' is served\n");
        shown.push_back(r);
    } else {
        for (const ScheduleRange &r : schedule_.ranges) shown.push_back(&r);
    }
    // Who binds each range, in the order the clients came.
    auto binders = [this](const std::string &name) {
        std::vector<const Client *> out;
        for (const auto &c : clients_) {
            if (c->bound.contains(name)) out.push_back(c.get());
        }
        return out;
    };
    std::string out;
    if (json) {
        out = ctl::kOkHead + std::string("json\n{\"file\": ") + json_string(options_.schedule_path) + ", \"ranges\": [";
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
    out = ctl::kOkHead + counted(shown.size(), "time range") + "\n# served from " + escaped(options_.schedule_path) + ": " +
          counted(shown.size(), "time range") + "\n";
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

std::string Server::control_command(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string t; in >> t;) w.push_back(t);
    if (w.empty()) return kCommandList;
    std::ostringstream out;

    if (w[0] == ctl::kClients && w.size() == 2 && w[1] == ctl::kJson) return clients_json();
    if (w[0] == ctl::kRanges) return ranges_answer(w);
    if (w[0] == ctl::kClients && w.size() == 1) {
        out << ctl::kOkHead << clients_.size() << (clients_.size() == 1 ? " client\n" : " clients\n");
        // One line per client whatever its names hold. The pid is the
        // kernel's: the one show and debug go by.
        for (auto &c : clients_) {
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
            const std::vector<std::string> missing = unserved(*c);
            if (!missing.empty()) {
                out << " not served " << missing.size() << ":";
                for (const std::string &b : missing) out << " " << escaped(b);
            }
            out << "\n";
        }
        return out.str();
    }
    if (w[0] == ctl::kReload && w.size() == 1) {
        std::string report;
        const bool ok = reload("control", report);
        return (ok ? ctl::kOkHead : ctl::kFailHead) + report + "\n";
    }
    if ((w[0] == ctl::kShow && w.size() == 3) || (w[0] == ctl::kDebug && w.size() == 4)) {
        uint32_t a = 0, b = 0;
        const bool show = w[0] == ctl::kShow;
        if (show) {
            if (w[2] == ctl::kShowTable) {
                a = TR_SHOW_TIME_RANGE;
            } else if (w[2] == ctl::kShowStat) {
                a = TR_SHOW_STAT;
            } else {
                return ctl::kErrorHead + std::string("show takes table or stat, not '") + w[2] + "'\n";
            }
        } else {
            if (w[2] == ctl::kDebugMsg) {
                a = TR_DEBUG_MSG;
            } else if (w[2] == ctl::kDebugDetail) {
                a = TR_DEBUG_DETAIL;
            } else if (w[2] == ctl::kDebugBoth) {
                a = TR_DEBUG_BOTH;
            } else {
                return ctl::kErrorHead + std::string("debug takes msg, detail or both, not '") + w[2] + "'\n";
            }
            if (w[3] == ctl::kDebugOn) {
                b = TR_DEBUG_ON;
            } else if (w[3] != ctl::kDebugOff) {
                return ctl::kErrorHead + std::string("debug takes on or off, not '") + w[3] + "'\n";
            }
        }
        const std::vector<Client *> found = find_clients(w[1]);
        if (found.empty()) return ctl::kFailHead + std::string("no client with the name or pid '") + w[1] + "'\n";
        MessagePlan plan;
        const bool ok = show ? plan_lib_show(plan, a) : plan_lib_debug(plan, a, b);
        if (!ok) return ctl::kErrorHead + std::string("cannot encode the message\n");
        std::vector<long> targets;
        for (Client *c : found) {
            targets.push_back(static_cast<long>(c->peer_pid));
            queue_plan(*c, plan);
            out << "sent " << line.substr(0, line.find(' ')) << " to " << describe(*c) << "\n";
            log_line("%s: %s", describe(*c).c_str(), escaped(line).c_str());
        }
        if (show) out << ctl::targets_line(targets);
        return ctl::kOkHead + out.str();
    }
    return kCommandList;
}

}  // namespace trl::tools
