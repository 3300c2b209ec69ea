// What trctl's commands share: their exit codes, the arguments main hands
// them, and the commands themselves (trctl_server_cmds.cpp for those through
// the control socket, trctl_file_cmds.cpp for those on a schedule file).
#ifndef TRL_TOOLS_TRCTL_COMMANDS_H
#define TRL_TOOLS_TRCTL_COMMANDS_H

#include <cstddef>
#include <string>
#include <vector>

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
    bool server = false;   // --server: the served copy instead of a file
    bool have_from = false;
    std::string from;
    bool have_user = false;
    std::string user;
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
// The schedule the server serves now, in the file's syntax (the answer to
// `ranges`); kOk, or the error said and its exit code.
int served_schedule_text(std::string &text);
// Of what a client needs (trctl_doctor.cpp).
int cmd_doctor(const Args &args);

// On a schedule file.
int cmd_check(const Args &args);
int cmd_eval(const Args &args);
int cmd_week(const Args &args);
int cmd_next(const Args &args);
// Two schedules compared (trctl_diff.cpp), one range explained (trctl_explain.cpp).
int cmd_diff(const Args &args);
int cmd_explain(const Args &args);

}  // namespace trl::tools::trctl

#endif  // TRL_TOOLS_TRCTL_COMMANDS_H
