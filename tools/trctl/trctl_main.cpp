// trctl: the operator's tool. Talks to a running trserv through its control
// socket (clients, ranges, show, debug, reload), checks, evaluates, draws,
// compares and explains schedule files with the library's own store and
// membership test, and checks what a client needs (doctor).
// This file holds the command table and the reading of the arguments; the
// commands are in trctl_server_cmds.cpp, trctl_file_cmds.cpp (with the lint
// of trctl_lint.cpp), trctl_diff.cpp, trctl_explain.cpp and trctl_doctor.cpp.
// The exit codes, one table for every command, are in trctl_commands.h.
//
// A command's options are a list in its entry of kCommands: a new option is
// one line there (and one Option below when no command had it yet). They are
// read alike before and after the command, as --opt VALUE or --opt=VALUE,
// and "--" ends them.
#include <cstdio>
#include <string>
#include <vector>

#include "schedule.h"
#include "tool_json.h"
#include "trctl_commands.h"
#include "trctl_connect.h"
#include "trctl_text.h"

namespace {

using namespace trl::tools::trctl;
using trl::tools::complain;

// What an option's value is.
enum class Value {
    None,     // a flag
    Word,     // the next word, or what follows "="
    Moment,   // "YYYY-MM-DD HH:MM": one word, or a date and a time as two
};

struct Option {
    const char *name;
    Value value;
};

const Option kJson{"--json", Value::None};
const Option kFrom{"--from", Value::Moment};
const Option kServer{"--server", Value::None};
const Option kStrict{"--strict", Value::None};
const Option kUser{"--user", Value::Word};

struct Command {
    const char *name;
    const char *synopsis;
    const char *help;
    int (*run)(const Args &args);
    std::vector<Option> options;
    // The words it needs, named for "missing NAME for eval", and the most it
    // takes.
    std::vector<const char *> needs;
    std::size_t most;
};

const Command kCommands[] = {
    {"clients", "clients [--json]", "List the server's clients with their names, pids and bound time ranges.",
     cmd_clients, {kJson}, {}, 0},
    {"ranges", "ranges [--json] [NAME]",
     "List the time ranges the server serves now (or NAME alone) in the schedule file's syntax, each with the "
     "clients that bind it. Exit 3 when NAME is not served.",
     cmd_ranges, {kJson}, {}, 1},
    {"show", "show CLIENT table|stat",
     "Make a client (by name or pid) print its time-range table or its memory counters to its log, and print "
     "them here when its log keeps a copy under $TMPDIR/tr/log.",
     cmd_show, {}, {"CLIENT", "table|stat"}, 2},
    {"debug", "debug CLIENT msg|detail|both on|off", "Switch a client's message or detail logging.", cmd_debug,
     {}, {"CLIENT", "msg|detail|both", "on|off"}, 3},
    {"reload", "reload",
     "Make the server re-read its schedule file and push the differences; a bad file is reported and the "
     "old schedule stays (exit 1).",
     cmd_reload, {}, {}, 0},
    {"check", "check [--strict] FILE|-",
     "Validate a schedule file (- reads standard input): exit 0 when it loads, 1 with every error, each with "
     "its line (at most 50), or when it cannot be read. Warnings (lines that most likely do not mean what "
     "they say) leave the exit status 0, or make it 1 with --strict.",
     cmd_check, {kStrict}, {"FILE"}, 1},
    {"eval", "eval [--json] FILE NAME [YYYY-MM-DD HH:MM]",
     "Say whether the local time (default now) is inside time range NAME of FILE (- reads standard input): "
     "exit 0 inside, 1 outside, 3 when FILE has no NAME, 4 when FILE cannot be read or loaded. The date and "
     "time are two words or one.",
     cmd_eval, {kJson}, {"FILE", "NAME"}, 4},
    {"week", "week FILE NAME [YYYY-MM-DD]",
     "Draw the week (default this week) of time range NAME of FILE (- reads standard input): a row per day, a "
     "column per half hour.",
     cmd_week, {}, {"FILE", "NAME"}, 3},
    {"next", "next [--json] FILE NAME [COUNT] [--from 'YYYY-MM-DD HH:MM']",
     "List the next COUNT (default 5) local times at which the answer of time range NAME of FILE (- reads "
     "standard input) changes. The --from date and time are one word or two.",
     cmd_next, {kJson, kFrom}, {"FILE", "NAME"}, 3},
    {"diff", "diff [--json] OLD NEW [YYYY-MM-DD] | diff [--json] --server NEW [YYYY-MM-DD]",
     "Show what a reload from OLD (or, with --server, what the server serves now) to NEW would change: each "
     "time range added, removed or changed, in the file's syntax with - and + lines, and for each changed range "
     "the week of the date (default this week) and the next, as grids of NEW's answers with '^' under the half "
     "hours whose answer changes. Exit 0 when nothing would change, 1 when something would.",
     cmd_diff, {kJson, kServer}, {"NEW"}, 3},
    {"explain", "explain [--json] FILE NAME [YYYY-MM-DD HH:MM] | explain [--json] --server NAME [YYYY-MM-DD HH:MM]",
     "Say why time range NAME of FILE (or as the server serves it) is inside or outside at the local time "
     "(default now): the side of its window, each period that holds or else the nearest one and how far away it "
     "is, and the next change. Exit as eval: 0 inside, 1 outside.",
     cmd_explain, {kJson, kServer}, {"NAME"}, 4},
    {"doctor", "doctor [--user USER]",
     "Check what an application run as USER (default this user) needs to get answers from the server, one "
     "line per check with what to do: exit 0 when every check passes, 1 otherwise.",
     cmd_doctor, {kUser}, {}, 0},
};

constexpr const char kExitTable[] =
    "Options go before or after the command, as --opt VALUE or --opt=VALUE; -- ends them.\n"
    "Exit status, the same for every command:\n"
    "  0  success; eval, explain: inside; diff: nothing would change\n"
    "  1  eval, explain: outside; diff: something would change; others: what was\n"
    "     asked failed (check found errors or cannot read the file, reload refused,\n"
    "     no such client, a doctor check failed)\n"
    "  2  bad usage: an unknown command or option, a missing or extra word, a bad\n"
    "     date, time or count, a wall time that does not exist\n"
    "  3  unknown range: not in the file (eval, week, next, explain) or not served\n"
    "     (ranges NAME, explain --server)\n"
    "  4  a schedule file cannot be read or loaded (eval, week, next, explain, diff)\n"
    "  5  no answer from trserv: cannot connect, an untrusted peer, a refused request,\n"
    "     no answer in time (clients, ranges, show, debug, reload, --server)\n"
    "With --json an error prints {\"error\": \"...\"} on stdout as well.\n";

int print_usage(FILE *to) {
    std::fprintf(to, "usage: trctl COMMAND [ARGS]   (trctl COMMAND --help for one command)\n");
    for (const Command &c : kCommands) std::fprintf(to, "  trctl %s\n", c.synopsis);
    std::fprintf(to, "  trctl --version\n");
    std::fprintf(to, "--dir DIR, with any command: the server's sockets are in DIR/tr (default: $TMPDIR, or %s).\n",
                 trl::tools::kServiceDir);
    std::fputs(kExitTable, to);
    return to == stdout ? kOk : kUsage;
}

int command_usage(const Command &c) {
    std::fprintf(stderr, "usage: trctl %s\n", c.synopsis);
    return kUsage;
}

const Option *find_option(const std::vector<Option> &list, const std::string &name) {
    for (const Option &o : list) {
        if (name == o.name) return &o;
    }
    return nullptr;
}

// The option of any command by that name: before the command is known, it
// says whether the option takes the next word.
const Option *any_option(const std::string &name) {
    for (const Command &c : kCommands) {
        if (const Option *o = find_option(c.options, name)) return o;
    }
    return nullptr;
}

bool is_option(const std::string &a) { return a.size() > 1 && a[0] == '-'; }

// "--opt=value" splits into its name and value.
void split_option(const std::string &a, std::string &name, std::string &value, bool &inline_value) {
    const std::size_t eq = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
    inline_value = eq != std::string::npos;
    name = inline_value ? a.substr(0, eq) : a;
    value = inline_value ? a.substr(eq + 1) : "";
}

// A moment's value that is a date alone takes the next word when that is a
// time of day: "--from 2026-10-23 12:00" reads as "--from '2026-10-23 12:00'".
bool takes_time_word(const std::string &value, const std::vector<std::string> &words, std::size_t next) {
    int h = 0, m = 0;
    return value.find(' ') == std::string::npos && next < words.size() &&
           trl::tools::parse_clock(words[next], h, m);
}

// Reads the words after the program's name, other than the command's own
// (at `at`; no option before it takes it as its value, see run), as `c`
// takes them. false (said) on a usage error.
bool read_args(const Command &c, const std::vector<std::string> &words, std::size_t at, Args &args) {
    bool options_end = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i == at) continue;
        const std::string &a = words[i];
        if (options_end || !is_option(a)) {
            args.words.push_back(a);
            continue;
        }
        if (a == "--") {
            options_end = true;
            continue;
        }
        std::string name, value;
        bool inline_value = false;
        split_option(a, name, value, inline_value);
        const Option *o = find_option(c.options, name);
        if (o == nullptr) {
            complain("unknown option " + name + " for " + c.name);
            return false;
        }
        if (o->value == Value::None) {
            if (inline_value) {
                complain(name + " takes no value");
                return false;
            }
            args.options[name];
        } else {
            if (!inline_value) {
                if (i + 1 >= words.size()) {
                    complain(name + " needs a value");
                    return false;
                }
                value = words[++i];
            }
            if (o->value == Value::Moment && takes_time_word(value, words, i + 1)) {
                value += " " + words[++i];
            }
            if (args.has(name)) {
                complain(name + " is given twice");
                return false;
            }
            args.options[name] = value;
        }
    }
    args.json = args.has(kJson.name);
    if (args.size() < c.needs.size()) {
        complain(std::string("missing ") + c.needs[args.size()] + " for " + c.name);
        return false;
    }
    if (args.size() > c.most) {
        complain("unexpected argument '" + args[c.most] + "' for " + c.name);
        return false;
    }
    return true;
}

// Under --json, what a failed command complained of, as one JSON object on
// stdout.
int finish(bool json, int rc) {
    if (json && rc != kOk && !trl::tools::complaints().empty()) {
        std::string text;
        for (const std::string &line : trl::tools::complaints()) text += (text.empty() ? "" : "\n") + line;
        std::printf("{\"error\": %s}\n", trl::tools::json_string(text).c_str());
    }
    return rc;
}

int run(const std::vector<std::string> &words, bool &json) {
    // The command is the first word that is neither an option nor an
    // option's value; --help and --version may stand before it.
    std::size_t at = words.size();
    bool help = false;
    std::string unknown;   // the first option no command takes
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string &a = words[i];
        if (a == "--json") json = true;
        if (a == "--help" || a == "-h") {
            help = true;
            continue;
        }
        if (a == "--version" && at == words.size()) {
            std::printf("trctl %s\n", TRL_TOOLS_VERSION);
            return kOk;
        }
        if (a == "--") {
            if (at == words.size() && i + 1 < words.size()) at = i + 1;
            break;
        }
        if (!is_option(a)) {
            if (at == words.size()) at = i;
            continue;
        }
        if (at != words.size()) continue;
        std::string name, value;
        bool inline_value = false;
        split_option(a, name, value, inline_value);
        const Option *o = any_option(name);
        if (o == nullptr && unknown.empty()) unknown = name;
        if (o == nullptr || o->value == Value::None) continue;
        if (!inline_value) {
            if (i + 1 >= words.size()) continue;
            value = words[++i];
        }
        if (o->value == Value::Moment && takes_time_word(value, words, i + 1)) ++i;
    }
    if (at == words.size()) {
        if (help) return print_usage(stdout);
        complain(unknown.empty() ? "no command given" : "unknown option " + unknown + ", and no command given");
        return print_usage(stderr);
    }
    const std::string &name = words[at];
    if (name == "help") return print_usage(stdout);
    for (const Command &c : kCommands) {
        if (name != c.name) continue;
        if (help) {
            std::printf("usage: trctl %s\n%s\n", c.synopsis, c.help);
            return kOk;
        }
        Args args;
        if (!read_args(c, words, at, args)) return command_usage(c);
        const int rc = c.run(args);
        return rc == kBadUsage ? command_usage(c) : rc;
    }
    complain("unknown command '" + name + "'");
    return print_usage(stderr);
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir_error;
    if (!take_dir_option(argc, argv, dir_error)) {
        complain(dir_error);
        return print_usage(stderr);
    }
    if (argc < 2) {
        complain("no command given");
        return print_usage(stderr);
    }
    const std::vector<std::string> words(argv + 1, argv + argc);
    bool json = false;
    const int rc = run(words, json);
    return finish(json, rc);
}
