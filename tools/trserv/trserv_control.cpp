// Operator commands of the control socket, one line each; the answer's first
// word is "ok", "fail" (a negative answer) or "error" (a bad command).
#include <sstream>

#include "trl/tr_protocol.h"
#include "trserv_log.h"
#include "trserv_server.h"
#include "trserv_text.h"
#include "trserv_wire.h"

namespace trl::tools {
namespace {

constexpr const char kUsage[] =
    "error: commands: clients | show CLIENT table|stat | debug CLIENT msg|detail|both on|off | reload\n";

}  // namespace

std::string Server::control_command(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string t; in >> t;) w.push_back(t);
    if (w.empty()) return kUsage;
    std::ostringstream out;

    if (w[0] == "clients" && w.size() == 1) {
        out << "ok: " << clients_.size() << (clients_.size() == 1 ? " client\n" : " clients\n");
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
            out << "\n";
        }
        return out.str();
    }
    if (w[0] == "reload" && w.size() == 1) {
        std::string report;
        const bool ok = reload("control", report);
        return (ok ? "ok: " : "fail: ") + report + "\n";
    }
    if ((w[0] == "show" && w.size() == 3) || (w[0] == "debug" && w.size() == 4)) {
        uint32_t a = 0, b = 0;
        if (w[0] == "show") {
            if (w[2] == "table") {
                a = TR_SHOW_TIME_RANGE;
            } else if (w[2] == "stat") {
                a = TR_SHOW_STAT;
            } else {
                return "error: show takes table or stat, not '" + w[2] + "'\n";
            }
        } else {
            if (w[2] == "msg") {
                a = TR_DEBUG_MSG;
            } else if (w[2] == "detail") {
                a = TR_DEBUG_DETAIL;
            } else if (w[2] == "both") {
                a = TR_DEBUG_BOTH;
            } else {
                return "error: debug takes msg, detail or both, not '" + w[2] + "'\n";
            }
            if (w[3] == "on") {
                b = TR_DEBUG_ON;
            } else if (w[3] != "off") {
                return "error: debug takes on or off, not '" + w[3] + "'\n";
            }
        }
        const std::vector<Client *> found = find_clients(w[1]);
        if (found.empty()) return "fail: no client with the name or pid '" + w[1] + "'\n";
        MessagePlan plan;
        const bool ok = w[0] == "show" ? plan_lib_show(plan, a) : plan_lib_debug(plan, a, b);
        if (!ok) return "error: cannot encode the message\n";
        for (Client *c : found) {
            queue_plan(*c, plan);
            out << "sent " << line.substr(0, line.find(' ')) << " to " << describe(*c) << "\n";
            log_line("%s: %s", describe(*c).c_str(), escaped(line).c_str());
        }
        return "ok: " + out.str();
    }
    return kUsage;
}

}  // namespace trl::tools
