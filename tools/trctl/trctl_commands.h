// What trctl's commands share: their exit codes, the arguments main hands
// them, and the commands themselves (trctl_server_cmds.cpp for those through
// the control socket, trctl_file_cmds.cpp for those on a schedule file).
#ifndef TRL_TOOLS_TRCTL_COMMANDS_H
#define TRL_TOOLS_TRCTL_COMMANDS_H

#include <cstddef>
#include <string>
#include <vector>

#include "schedule.h"

namespace trl::tools::trctl {

// Exit status: 0 success, 1 a negative answer or failed check, 2 usage or
// connection errors.
constexpr int kOk = 0;
constexpr int kNegative = 1;
constexpr int kUsage = 2;
// No server to answer: no socket, an untrusted peer, no answer in time.
constexpr int kNoServer = 2;
// A command's answer to arguments it cannot take: main prints its usage.
constexpr int kBadUsage = -1;

// What a command was given: its words, and the options it takes.
struct Args {
    std::vector<std::string> words;
    bool json = false;
    bool strict = false;   // check: warnings fail it
    bool have_from = false;
    std::string from;
    std::size_t size() const { return words.size(); }
    bool empty() const { return words.empty(); }
    const std::string &operator[](std::size_t i) const { return words[i]; }
};

// Through the control socket.
int cmd_clients(const Args &args);
int cmd_ranges(const Args &args);
int cmd_reload(const Args &args);
int cmd_show(const Args &args);
int cmd_debug(const Args &args);

// On a schedule file.
int cmd_check(const Args &args);
// check's warnings about a schedule that loads (trctl_lint.cpp), printed on
// standard error; kNegative when `strict` and there are any, kUsage for a
// bad TRCTL_NOW.
int report_lint(const Schedule &schedule, const std::string &shown, bool strict);
int cmd_eval(const Args &args);
int cmd_week(const Args &args);
int cmd_next(const Args &args);

}  // namespace trl::tools::trctl

#endif  // TRL_TOOLS_TRCTL_COMMANDS_H
