// trctl's commands through a running trserv's control socket: clients,
// ranges, reload, show and debug.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control_protocol.h"
#include "trctl_commands.h"
#include "trctl_connect.h"
#include "trctl_control.h"
#include "trctl_show.h"
#include "trctl_text.h"
#include "trl/tr_protocol.h"

namespace trl::tools::trctl {
namespace {

namespace ctl = trl::tools::control;

// Sends one command line. A positive answer goes to stdout (without its
// status line when `body_only`), a negative one or an error to stderr.
// `reply_out`, when given, receives the server's answer as well, with its
// targets line (which is not printed); with `quiet` a positive answer goes
// there alone.
int control(const std::string &line, bool body_only = false, std::string *reply_out = nullptr, bool quiet = false) {
    std::string path;
    std::string error;
    const int fd = connect_control(path, error);
    if (fd < 0) {
        complain(error);
        return kNoServer;
    }
    std::string why;
    if (!trl::tools::control_peer_trusted(fd, why)) {
        complain(path + ": " + why);
        close(fd);
        return kNoServer;
    }
    const trl::tools::ControlAnswer answer = trl::tools::control_exchange(fd, line + "\n", 5000);
    close(fd);
    if (answer.timed_out) {
        complain("no answer from " + path + " within 5 seconds");
        return kNoServer;
    }
    if (reply_out != nullptr) *reply_out = answer.reply;
    const ctl::Reply parsed = ctl::parse_reply(answer.reply);
    const std::string &reply = parsed.text;
    if (reply.empty() && answer.send_errno != 0) {
        complain("cannot send to " + path + ": " + std::strerror(answer.send_errno));
        return kNoServer;
    }
    if (reply.empty()) {
        complain("the server closed the connection without answering");
        return kNoServer;
    }
    if (parsed.status != ctl::Status::Ok) {
        // "fail": what was asked failed; "error": the server refused the
        // request (this user, a line it does not take).
        complain(reply);
        return parsed.status == ctl::Status::Fail ? kNegative : kNoServer;
    }
    if (quiet) return kOk;
    const std::size_t body = body_only ? reply.find('\n') : std::string::npos;
    std::fputs(body == std::string::npos ? reply.c_str() : reply.c_str() + body + 1, stdout);
    return kOk;
}

}  // namespace

int served_schedule_text(std::string &text) {
    std::string reply;
    const int rc = control(ctl::kRanges, false, &reply, true);
    if (rc != kOk) return rc;
    // The answer's text after its status line is the served schedule, its
    // comments included, in the file's syntax.
    const std::string body = ctl::parse_reply(reply).text;
    const std::size_t head = body.find('\n');
    text = head == std::string::npos ? std::string() : body.substr(head + 1);
    return kOk;
}

// A CLIENT the server can take: a pid or a name, one word of its request line.
bool client_word(const std::string &client) {
    if (client.empty() || client.find_first_of(" \t\n\r\v\f") != std::string::npos) {
        complain("CLIENT is a pid or a client name without blanks, not '" + client + "'");
        return false;
    }
    return true;
}

int cmd_clients(const Args &args) {
    return args.json ? control(std::string(ctl::kClients) + " " + ctl::kJson, true) : control(ctl::kClients);
}

int cmd_ranges(const Args &args) {
    std::string line = std::string(ctl::kRanges) + (args.json ? std::string(" ") + ctl::kJson : "");
    if (!args.empty()) line += " " + args[0];
    const int rc = control(line, true);
    // The one negative answer to ranges NAME: NAME is not served.
    return rc == kNegative && !args.empty() ? kNoRange : rc;
}

int cmd_reload(const Args &) { return control(ctl::kReload); }

int cmd_show(const Args &args) {
    if (args[1] != ctl::kShowTable && args[1] != ctl::kShowStat) {
        complain(std::string("show takes ") + ctl::kShowTable + " or " + ctl::kShowStat + ", not '" + args[1] + "'");
        return kBadUsage;
    }
    if (!client_word(args[0])) return kBadUsage;
    // The client's lines are read from the copy its host log keeps
    // (trctl_show.cpp); the sizes are noted before asking.
    const trl::tools::ShowRequest request = trl::tools::begin_show(
        socket_dir().path, args[1] == ctl::kShowTable ? trl::tools::ShowKind::Table : trl::tools::ShowKind::Stat);
    std::string reply;
    const int rc = control(std::string(ctl::kShow) + " " + args[0] + " " + args[1], false, &reply);
    if (rc == kOk) trl::tools::print_shows(request, reply, stdout, stderr);
    return rc;
}

int cmd_debug(const Args &args) {
    if (args[1] != ctl::kDebugMsg && args[1] != ctl::kDebugDetail && args[1] != ctl::kDebugBoth) {
        complain(std::string("debug takes ") + ctl::kDebugMsg + ", " + ctl::kDebugDetail + " or " + ctl::kDebugBoth +
                 ", not '" + args[1] + "'");
        return kBadUsage;
    }
    if (args[2] != ctl::kDebugOn && args[2] != ctl::kDebugOff) {
        complain(std::string("debug takes ") + ctl::kDebugOn + " or " + ctl::kDebugOff + ", not '" + args[2] + "'");
        return kBadUsage;
    }
    if (!client_word(args[0])) return kBadUsage;
    return control(std::string(ctl::kDebug) + " " + args[0] + " " + args[1] + " " + args[2]);
}

}  // namespace trl::tools::trctl
