// The operators' commands of the control socket, apart from the server: they
// read its state through a view and answer from it; what a command asks the
// server to do (a reload, a message to clients) comes back as a decision for
// the server to make, and the answer is worded here once it is made. Every
// answer is as control_protocol.h writes down.
#ifndef TRL_TOOLS_TRSERV_CONTROL_H
#define TRL_TOOLS_TRSERV_CONTROL_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "schedule.h"
#include "trserv_client.h"
#include "trserv_wire.h"

namespace trl::tools {

// What the commands read: the schedule served, the file it came from, and
// the clients in the order they came.
struct ControlView {
    const Schedule &schedule;
    const std::string &schedule_path;
    const std::vector<std::unique_ptr<Client>> &clients;
};

// One command line, taken apart against the view.
struct ControlCommand {
    enum class Kind {
        kAnswer,   // answered from the view alone: `answer`
        kReload,   // the server reloads, then reload_answer()
        kSend,     // the server queues `plan` for `targets`, then sent_answer()
    };
    Kind kind = Kind::kAnswer;
    std::string answer;
    bool show = false;              // kSend: a show request (or else a debug one)
    MessagePlan plan;               // kSend: the same message for every target
    std::vector<uint64_t> targets;  // kSend: the clients' ids, in the order they came
};

ControlCommand read_control_command(const std::string &line, const ControlView &view);

// The answer to a reload the server made ("ok" or "fail", with its report).
std::string reload_answer(bool ok, const std::string &report);

// The answer to `line` once the server queued the command's message for
// `sent` (its targets, as they are after queueing).
std::string sent_answer(const ControlCommand &command, const std::string &line,
                        const std::vector<const Client *> &sent);

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRSERV_CONTROL_H
