// trctl: the operator's tool. Talks to a running trserv through its control
// socket (clients, ranges, show, debug, reload) and checks, evaluates and
// draws schedule files with the library's own store and membership test.
// This file holds the command table and the reading of the arguments; the
// commands are in trctl_server_cmds.cpp and trctl_file_cmds.cpp.
// Exit status: 0 success, 1 a negative answer or failed check, 2 usage or
// connection errors.
#include <cstdio>
#include <string>

#include "trctl_commands.h"
#include "trctl_text.h"

namespace {

using namespace trl::tools::trctl;
using trl::tools::complain;

struct Command {
    const char *name;
    const char *synopsis;
    const char *help;
    int (*run)(const Args &args);
    bool takes_json;
    bool takes_from;
};

const Command kCommands[] = {
    {"clients", "clients [--json]", "List the server's clients with their names, pids and bound time ranges.",
     cmd_clients, true, false},
    {"ranges", "ranges [--json] [NAME]",
     "List the time ranges the server serves now (or NAME alone) in the schedule file's syntax, each with the "
     "clients that bind it.",
     cmd_ranges, true, false},
    {"show", "show CLIENT table|stat",
     "Make a client (by name or pid) print its time-range table or its memory counters to its log, and print "
     "them here when its log keeps a copy under $TMPDIR/tr/log.",
     cmd_show, false, false},
    {"debug", "debug CLIENT msg|detail|both on|off", "Switch a client's message or detail logging.", cmd_debug,
     false, false},
    {"reload", "reload",
     "Make the server re-read its schedule file and push the differences; a bad file is reported and the "
     "old schedule stays.",
     cmd_reload, false, false},
    {"check", "check [--strict] FILE|-",
     "Validate a schedule file (- reads standard input): exit 0 when it loads, 1 with every error, each with "
     "its line (at most 50). Warnings (lines that most likely do not mean what they say) leave the exit "
     "status 0, or make it 1 with --strict.",
     cmd_check, false, false},
    {"eval", "eval [--json] FILE NAME [YYYY-MM-DD HH:MM]",
     "Say whether the local time (default now) is inside time range NAME of FILE: exit 0 inside, 1 outside.",
     cmd_eval, true, false},
    {"week", "week FILE NAME [YYYY-MM-DD]",
     "Draw the week (default this week) of time range NAME of FILE: a row per day, a column per half hour.",
     cmd_week, false, false},
    {"next", "next [--json] FILE NAME [COUNT] [--from 'YYYY-MM-DD HH:MM']",
     "List the next COUNT (default 5) local times at which the answer of time range NAME of FILE changes.",
     cmd_next, true, true},
};

int print_usage(FILE *to) {
    std::fprintf(to, "usage: trctl COMMAND [ARGS]   (trctl COMMAND --help for one command)\n");
    for (const Command &c : kCommands) std::fprintf(to, "  trctl %s\n", c.synopsis);
    std::fprintf(to, "  trctl --version\n");
    std::fprintf(to, "Exit status: 0 success, 1 negative answer or failed check, 2 usage or connection error.\n");
    return to == stdout ? kOk : kUsage;
}

int command_usage(const Command &c) {
    std::fprintf(stderr, "usage: trctl %s\n", c.synopsis);
    return kUsage;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return print_usage(stderr);
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") return print_usage(stdout);
    if (name == "--version") {
        std::printf("trctl %s\n", TRL_TOOLS_VERSION);
        return kOk;
    }
    for (const Command &c : kCommands) {
        if (name != c.name) continue;
        Args args;
        for (int i = 2; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--help" || a == "-h") {
                std::printf("usage: trctl %s\n%s\n", c.synopsis, c.help);
                return kOk;
            }
        }
        for (int i = 2; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--json" && c.takes_json) {
                args.json = true;
            } else if (a == "--strict" && c.run == cmd_check) {
                args.strict = true;
            } else if (a == "--from" && c.takes_from && i + 1 < argc && !args.have_from) {
                args.have_from = true;
                args.from = argv[++i];
            } else if (a.size() > 1 && a[0] == '-' && a != "-") {
                complain("unknown option " + a + " for " + c.name);
                return command_usage(c);
            } else {
                args.words.push_back(a);
            }
        }
        const int rc = c.run(args);
        return rc == kBadUsage ? command_usage(c) : rc;
    }
    complain("unknown command '" + name + "'");
    return print_usage(stderr);
}
