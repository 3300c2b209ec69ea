// trctl: the operator's tool. Talks to a running trserv through its control
// socket (clients, show, debug, reload) and checks, evaluates and draws
// schedule files with the library's own store and membership test.
// Exit status: 0 success, 1 a negative answer or failed check, 2 usage or
// connection errors.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "trl_schedule.h"
#include "trctl_control.h"
#include "trctl_show.h"
#include "trl_schedule_store.h"

namespace {

constexpr int kOk = 0;
constexpr int kNegative = 1;
constexpr int kUsage = 2;

struct Command {
    const char *name;
    const char *synopsis;
    const char *help;
    int (*run)(const std::vector<std::string> &args);
};

int print_usage(FILE *to);

// ---- Commands through the control socket ----------------------------------

// `reply_out`, when given, receives the server's answer as well.
int control(const std::string &line, std::string *reply_out = nullptr) {
    const char *tmpdir = std::getenv("TMPDIR");
    if (tmpdir == nullptr || *tmpdir == '\0') {
        std::fprintf(stderr, "trctl: TMPDIR is not set\n");
        return kUsage;
    }
    const std::string path = std::string(tmpdir) + "/tr/.trctl";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "trctl: %s: path too long\n", path.c_str());
        return kUsage;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        std::fprintf(stderr, "trctl: cannot connect to %s: %s (is trserv running?)\n", path.c_str(),
                     std::strerror(errno));
        if (fd >= 0) close(fd);
        return kUsage;
    }
    std::string why;
    if (!trl::tools::control_peer_trusted(fd, why)) {
        std::fprintf(stderr, "trctl: %s: %s\n", path.c_str(), why.c_str());
        close(fd);
        return kUsage;
    }
    const trl::tools::ControlAnswer answer = trl::tools::control_exchange(fd, line + "\n", 5000);
    close(fd);
    if (answer.timed_out) {
        std::fprintf(stderr, "trctl: no answer from %s within 5 seconds\n", path.c_str());
        return kUsage;
    }
    const std::string &reply = answer.reply;
    if (reply_out != nullptr) *reply_out = reply;
    if (reply.empty() && answer.send_errno != 0) {
        std::fprintf(stderr, "trctl: cannot send to %s: %s\n", path.c_str(), std::strerror(answer.send_errno));
        return kUsage;
    }
    const bool ok = reply.rfind("ok", 0) == 0;
    const bool fail = reply.rfind("fail", 0) == 0;
    std::fputs(reply.c_str(), ok ? stdout : stderr);
    if (reply.empty()) std::fprintf(stderr, "trctl: the server closed the connection without answering\n");
    return ok ? kOk : fail ? kNegative : kUsage;
}

int cmd_clients(const std::vector<std::string> &args) {
    if (!args.empty()) return print_usage(stderr);
    return control("clients");
}

int cmd_reload(const std::vector<std::string> &args) {
    if (!args.empty()) return print_usage(stderr);
    return control("reload");
}

int cmd_show(const std::vector<std::string> &args) {
    if (args.size() != 2 || (args[1] != "table" && args[1] != "stat")) return print_usage(stderr);
    // The client's lines are read from the copy its host log keeps
    // (trctl_show.cpp); the sizes are noted before asking.
    const char *tmpdir = std::getenv("TMPDIR");
    const trl::tools::ShowRequest request = trl::tools::begin_show(
        tmpdir ? tmpdir : "", args[1] == "table" ? trl::tools::ShowKind::Table : trl::tools::ShowKind::Stat);
    std::string reply;
    const int rc = control("show " + args[0] + " " + args[1], &reply);
    if (rc == kOk) trl::tools::print_shows(request, reply, stdout, stderr);
    return rc;
}

int cmd_debug(const std::vector<std::string> &args) {
    if (args.size() != 3 || (args[1] != "msg" && args[1] != "detail" && args[1] != "both") ||
        (args[2] != "on" && args[2] != "off")) {
        return print_usage(stderr);
    }
    return control("debug " + args[0] + " " + args[1] + " " + args[2]);
}

// ---- Commands on a schedule file ------------------------------------------

// Loads FILE into this process's copy of the library's table; 0 when loaded.
int load(const std::string &file, trl::tools::Schedule &schedule) {
    trl::tools::ScheduleError error;
    if (!trl::tools::load_schedule_file(file, schedule, error)) {
        std::fprintf(stderr, "%s\n", error.text().c_str());
        return kNegative;
    }
    std::string why;
    if (!trl::tools::load_into_store(schedule, why)) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), why.c_str());
        return kNegative;
    }
    return kOk;
}

int cmd_check(const std::vector<std::string> &args) {
    if (args.size() != 1) return print_usage(stderr);
    trl::tools::Schedule schedule;
    const int rc = load(args[0], schedule);
    if (rc != kOk) return rc;
    std::size_t periods = 0;
    for (const auto &r : schedule.ranges) periods += r.periods.size();
    std::printf("%s: ok, %zu time ranges, %zu periods\n", args[0].c_str(), schedule.ranges.size(), periods);
    return kOk;
}

bool parse_date(const std::string &s, int &y, int &m, int &d) {
    char tail = 0;
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || y < 1 || m < 1 || m > 12 || d < 1 ||
        d > 31) {
        return false;
    }
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = 12;
    timegm(&tm);
    return tm.tm_mday == d;   // no 31 April
}

bool parse_clock(const std::string &s, int &h, int &min) {
    char tail = 0;
    return std::sscanf(s.c_str(), "%2d:%2d%c", &h, &min, &tail) == 2 && h >= 0 && h <= 23 && min >= 0 &&
           min <= 59;
}

void now_fields(int &y, int &m, int &d, int &h, int &min) {
    const time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    y = tm.tm_year + 1900;
    m = tm.tm_mon + 1;
    d = tm.tm_mday;
    h = tm.tm_hour;
    min = tm.tm_min;
}

int find_range(const trl::tools::Schedule &schedule, const std::string &file, const std::string &name) {
    if (schedule.find(name) == nullptr) {
        std::fprintf(stderr, "trctl: %s has no time range '%s'\n", file.c_str(), name.c_str());
        return kUsage;
    }
    return kOk;
}

int cmd_eval(const std::vector<std::string> &args) {
    if (args.size() != 2 && args.size() != 4) return print_usage(stderr);
    int y = 0, m = 0, d = 0, h = 0, min = 0;
    if (args.size() == 4) {
        if (!parse_date(args[2], y, m, d) || !parse_clock(args[3], h, min)) {
            std::fprintf(stderr, "trctl: expected a date and time as YYYY-MM-DD HH:MM\n");
            return kUsage;
        }
    } else {
        now_fields(y, m, d, h, min);
    }
    trl::tools::Schedule schedule;
    int rc = load(args[0], schedule);
    if (rc == kOk) rc = find_range(schedule, args[0], args[1]);
    if (rc != kOk) return rc;
    const int answer = trl::tools::answer_at(args[1], y, m, d, h, min);
    std::printf("%s at %04d-%02d-%02d %02d:%02d: %s\n", args[1].c_str(), y, m, d, h, min,
                answer == TRL_IN_RANGE ? "inside" : answer == TRL_NOT_IN_RANGE ? "outside" : "unknown");
    return answer == TRL_IN_RANGE ? kOk : answer == TRL_NOT_IN_RANGE ? kNegative : kUsage;
}

int cmd_week(const std::vector<std::string> &args) {
    if (args.size() != 2 && args.size() != 3) return print_usage(stderr);
    int y = 0, m = 0, d = 0, h = 0, min = 0;
    if (args.size() == 3) {
        if (!parse_date(args[2], y, m, d)) {
            std::fprintf(stderr, "trctl: expected a date as YYYY-MM-DD\n");
            return kUsage;
        }
    } else {
        now_fields(y, m, d, h, min);
    }
    trl::tools::Schedule schedule;
    int rc = load(args[0], schedule);
    if (rc == kOk) rc = find_range(schedule, args[0], args[1]);
    if (rc != kOk) return rc;
    std::fputs(trl::tools::week_grid(args[1], y, m, d).c_str(), stdout);
    return kOk;
}

const Command kCommands[] = {
    {"clients", "clients", "List the server's clients with their names, pids and bound time ranges.", cmd_clients},
    {"show", "show CLIENT table|stat",
     "Make a client (by name or pid) print its time-range table or its memory counters to its log, and print "
     "them here when its log keeps a copy under $TMPDIR/tr/log.",
     cmd_show},
    {"debug", "debug CLIENT msg|detail|both on|off", "Switch a client's message or detail logging.", cmd_debug},
    {"reload", "reload",
     "Make the server re-read its schedule file and push the differences; a bad file is reported and the "
     "old schedule stays.",
     cmd_reload},
    {"check", "check FILE", "Validate a schedule file: exit 0 when it loads, 1 with the first error.", cmd_check},
    {"eval", "eval FILE NAME [YYYY-MM-DD HH:MM]",
     "Say whether the moment (default now) is inside time range NAME of FILE: exit 0 inside, 1 outside.",
     cmd_eval},
    {"week", "week FILE NAME [YYYY-MM-DD]",
     "Draw the week (default this week) of time range NAME of FILE: a row per day, a column per half hour.",
     cmd_week},
};

int print_usage(FILE *to) {
    std::fprintf(to, "usage: trctl COMMAND [ARGS]   (trctl COMMAND --help for one command)\n");
    for (const Command &c : kCommands) std::fprintf(to, "  trctl %s\n", c.synopsis);
    std::fprintf(to, "Exit status: 0 success, 1 negative answer or failed check, 2 usage or connection error.\n");
    return to == stdout ? kOk : kUsage;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return print_usage(stderr);
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") return print_usage(stdout);
    std::vector<std::string> args(argv + 2, argv + argc);
    for (const Command &c : kCommands) {
        if (name != c.name) continue;
        for (const std::string &a : args) {
            if (a == "--help" || a == "-h") {
                std::printf("usage: trctl %s\n%s\n", c.synopsis, c.help);
                return kOk;
            }
        }
        const int rc = c.run(args);
        return rc;
    }
    std::fprintf(stderr, "trctl: unknown command '%s'\n", name.c_str());
    return print_usage(stderr);
}
