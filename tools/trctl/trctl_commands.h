// What trctl's commands share: their exit codes, the arguments main hands
// them, and the commands themselves (trctl_server_cmds.cpp for those through
// the control socket, trctl_file_cmds.cpp for those on a schedule file).
#ifndef TRL_TOOLS_TRCTL_COMMANDS_H
#define TRL_TOOLS_TRCTL_COMMANDS_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "schedule.h"

namespace trl::tools::trctl {

// Exit status, one table for every command (trctl(1), trctl --help):
constexpr int kOk = 0;           // success; eval: inside
constexpr int kNegative = 1;     // eval: outside; others: what was asked failed (check found
                                 // errors, a reload refused, no such client)
constexpr int kUsage = 2;        // bad usage, for every command: unknown command or option, a
                                 // missing or extra word, a bad date, time or count
constexpr int kNoRange = 3;      // the range is not in the file (eval, week, next) or not
                                 // served (ranges NAME); eval: the library answers unknown
constexpr int kFileError = 4;    // the schedule file cannot be read or loaded (eval, week, next)
constexpr int kNoServer = 5;     // no answer from trserv: cannot connect, an untrusted peer,
                                 // a refused request, no answer in time
// A command's answer to arguments it cannot take: main prints its usage. The
// command says first what is wrong (complain).
constexpr int kBadUsage = -1;

// What a command was given: its words, and the options of its list (see
// kCommands in trctl_main.cpp), read alike before or after the command and
// as --opt VALUE or --opt=VALUE.
struct Args {
    std::vector<std::string> words;
    std::map<std::string, std::string> options;   // by name ("--from"); "" for a flag
    bool json = false;                              // --json
    bool has(const std::string &option) const { return options.count(option) != 0; }
    // The option's value, "" when it was not given.
    std::string value(const std::string &option) const {
        const auto it = options.find(option);
        return it == options.end() ? std::string() : it->second;
    }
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
// check's warnings about a schedule that loads (trctl_lint.cpp), printed on
// standard error; kNegative when `strict` and there are any, kUsage for a
// bad TRCTL_NOW.
int report_lint(const Schedule &schedule, const std::string &shown, bool strict);
int cmd_eval(const Args &args);
int cmd_week(const Args &args);
int cmd_next(const Args &args);
// Two schedules compared (trctl_diff.cpp), one range explained (trctl_explain.cpp).
int cmd_diff(const Args &args);
int cmd_explain(const Args &args);

}  // namespace trl::tools::trctl

#endif  // TRL_TOOLS_TRCTL_COMMANDS_H
