// trserv: the reference time-range server. Serves the time ranges of one
// schedule file to the library's clients on $TMPDIR/tr/.trserv (or under
// --dir) and takes operator commands on $TMPDIR/tr/.trctl.
#include <grp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "schedule_lint.h"
#include "tool_number.h"
#include "tool_socket_dir.h"
#include "trserv_absolute_path.h"
#include "trserv_log.h"
#include "trserv_server.h"

namespace {

// The smallest bound the queue options take.
constexpr uint64_t kMinQueueBytes = 4096;

// Goes to stdout for --help and to stderr after a usage error. The default byte counts are plain
// text here and do not follow a change made elsewhere.
constexpr const char kUsageText[] =
    "usage: trserv [--dir DIR] [--syslog] [--group NAME] [--queue-limit BYTES] [--queue-total BYTES]\n"
    "              SCHEDULE_FILE\n"
    "       trserv --check SCHEDULE_FILE\n"
    "       trserv --version\n"
    "Serves the time ranges of SCHEDULE_FILE on $TMPDIR/tr/.trserv and takes\n"
    "operator commands (see trctl) on $TMPDIR/tr/.trctl. SIGHUP or 'trctl reload'\n"
    "re-reads the file and pushes the differences to the clients bound to them.\n"
    "  --dir DIR            serve under DIR/tr instead of $TMPDIR/tr (without\n"
    "                       either, under /run/trl/tr when /run/trl exists);\n"
    "                       the clients run with TMPDIR=DIR\n"
    "  --check FILE         check FILE as the server would load it and exit:\n"
    "                       0 when it is good, 1 with every error\n"
    "  --syslog             log to syslog (facility daemon) instead of stderr\n"
    "  --group NAME         only members of group NAME may connect: $TMPDIR/tr\n"
    "                       2750 and the server socket 0660, of group NAME\n"
    "                       (default: every user, 0755 and 0666)\n"
    "  --version            print the version and exit\n"
    "  --queue-limit BYTES  unread output after which a client is dropped\n"
    "                       (default 4194304)\n"
    "  --queue-total BYTES  memory of all unread output together after which\n"
    "                       the client with the most is dropped (default 67108864)\n";

// The server's own reading of a schedule file, every error with its line.
int check(const char *path) {
    std::string text;
    trl::tools::ScheduleError error;
    if (!trl::tools::read_schedule_file(path, text, error)) {
        std::fprintf(stderr, "trserv: %s\n", error.text().c_str());
        return 1;
    }
    trl::tools::Schedule schedule;
    trl::tools::ScheduleErrors errors;
    // Reading stops at its one error above, while this step collects many. Those beyond the list
    // are only counted in errors.more, so the total is the sum: 20 listed and 5 more are reported
    // as 25 errors.
    if (!trl::tools::check_schedule_text(text, path, schedule, errors)) {
        for (const trl::tools::ScheduleError &e : errors.list) std::fprintf(stderr, "trserv: %s\n", e.text().c_str());
        if (errors.more > 0) {
            std::fprintf(stderr, "trserv: %s: %s not shown\n", path, trl::tools::counted(errors.more, "more error").c_str());
        }
        std::fprintf(stderr, "trserv: %s: %s\n", path,
                     trl::tools::counted(errors.list.size() + errors.more, "error").c_str());
        return 1;
    }
    // Warnings do not fail the check: a start must not depend on them.
    const std::vector<trl::tools::ScheduleError> warnings = trl::tools::lint_schedule(schedule, path, std::time(nullptr));
    for (const trl::tools::ScheduleError &w : warnings) std::fprintf(stderr, "trserv: %s\n", w.text().c_str());
    // The good result goes to stdout, while errors and warnings go to stderr, so a script can
    // separate them. The exit status is 0 even after warnings.
    std::printf("trserv: %s: ok, %s\n", path, trl::tools::counted(schedule.ranges.size(), "time range").c_str());
    return 0;
}

// "2 words ('a', 'b')": what stood where one word was expected.
std::string words_text(char **first, char **last) {
    std::string list;
    // The list is empty only before the first word, because even an empty word adds its two
    // quotes. The separator therefore comes out right for empty arguments too.
    for (char **w = first; w != last; ++w) list += std::string(list.empty() ? "" : ", ") + "'" + *w + "'";
    return std::to_string(last - first) + " words (" + list + ")";
}

// Returns the exit status, so that main can report and leave in one statement. Status 2 stands for
// a bad command line or setting, 1 for a schedule or start that failed.
int usage_error(const std::string &what, const char *usage = kUsageText) {
    std::fprintf(stderr, "trserv: %s\n%s", what.c_str(), usage);
    return 2;
}

}  // namespace

// Reads the options up to the first word without a leading dash, which must be the only word left
// and names the schedule. It then settles the socket directory and the absolute schedule path,
// chooses the log destination, and starts and runs the server. --help, --version and --check leave
// from inside the loop, before any of those later steps. When an option is repeated, the last
// value wins.
int main(int argc, char **argv) {
    trl::tools::ServerOptions options;
    bool syslog = false;
    std::string dir_option;   // --dir, when given
    bool have_dir = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        // --opt=value as well as --opt value.
        std::string name = argv[i];
        // Only words that begin with two dashes are split, at the first '='. For --dir=/a=b, eq is
        // 5, the name becomes --dir and the value /a=b. The value has to be copied out before the
        // name is cut short.
        const std::size_t eq = name.rfind("--", 0) == 0 ? name.find('=') : std::string::npos;
        const bool inline_value = eq != std::string::npos;
        const std::string given = inline_value ? name.substr(eq + 1) : "";
        if (inline_value) name.resize(eq);
        const bool flag = name == "--help" || name == "-h" || name == "--version" || name == "--syslog";
        if (flag && inline_value) return usage_error(name + " takes no value");
        if (name == "--help" || name == "-h") {
            std::fputs(kUsageText, stdout);
            return 0;
        }
        if (name == "--version") {
            std::printf("trserv %s\n", TRL_TOOLS_VERSION);
            return 0;
        }
        if (name == "--check") {
            constexpr const char kCheckUsage[] = "usage: trserv --check SCHEDULE_FILE\n";
            std::vector<char *> files;
            // Points into argv itself, since the list holds char pointers and the word's tail is
            // already NUL-terminated.
            if (inline_value) files.push_back(argv[i] + eq + 1);
            // Everything after --check counts as a file name, even a word with a leading dash, so
            // other options have to stand before it. --check a --syslog is refused as two words.
            files.insert(files.end(), argv + i + 1, argv + argc);
            if (files.empty()) return usage_error("--check needs a SCHEDULE_FILE", kCheckUsage);
            if (files.size() > 1) {
                return usage_error("--check takes one SCHEDULE_FILE, not " +
                                       words_text(files.data(), files.data() + files.size()),
                                   kCheckUsage);
            }
            return check(files.front());
        }
        if (name == "--syslog") {
            syslog = true;
            continue;
        }
        const bool limit = name == "--queue-limit";
        const bool total = name == "--queue-total";
        const bool by_group = name == "--group";
        const bool dir = name == "--dir";
        // Tested before a value is looked for, so a misspelled option is named as unknown rather
        // than as lacking its value.
        if (!limit && !total && !by_group && !dir) return usage_error("unknown option " + name);
        if (!inline_value && i + 1 >= argc) return usage_error(name + " needs a value");
        // The increment consumes the value's word, so the loop does not take it for an option.
        // That word is accepted even with a leading dash, and --dir= gives an empty value.
        const std::string value = inline_value ? given : argv[++i];
        if (limit || total) {
            uint64_t v = 0;
            // The upper bound SIZE_MAX is what lets the cast below keep the whole value.
            if (!trl::tools::parse_whole_number(value, kMinQueueBytes, SIZE_MAX, v)) {
                std::fprintf(stderr, "trserv: %s\n",
                             trl::tools::whole_number_error(name, "a byte count", value, kMinQueueBytes, SIZE_MAX)
                                 .c_str());
                return 2;
            }
            (limit ? options.queue_limit : options.queue_total) = static_cast<std::size_t>(v);
            continue;
        }
        if (dir) {
            dir_option = value;
            have_dir = true;
            continue;
        }
        // getgrnam returns storage that a later lookup may overwrite, so the gid is copied at once
        // and the pointer is not kept.
        const struct group *g = getgrnam(value.c_str());
        if (g == nullptr) {
            std::fprintf(stderr, "trserv: --group: no group '%s'\n", value.c_str());
            return 2;
        }
        options.socket_group = g->gr_gid;
    }
    if (argc - i == 0) return usage_error("no SCHEDULE_FILE given");
    if (argc - i > 1) {
        // The loop above stopped at the first plain word, so an option placed after it lands here.
        // It gets a message about order instead of being counted as a second schedule file.
        for (int k = i + 1; k < argc; ++k) {
            if (argv[k][0] == '-') {
                return usage_error(std::string("options go before SCHEDULE_FILE: '") + argv[k] + "' comes after '" +
                                   argv[i] + "'");
            }
        }
        return usage_error("one SCHEDULE_FILE expected, not " + words_text(argv + i, argv + argc));
    }
    // A null pointer means --dir was not given, which an empty string could not express, as --dir=
    // also yields one.
    const trl::tools::SocketDir dir = trl::tools::choose_socket_dir(have_dir ? dir_option.c_str() : nullptr, std::getenv("TMPDIR"));
    if (dir.source == trl::tools::DirSource::kNone) {
        std::fprintf(stderr, "trserv: %s (the library finds the server through TMPDIR)\n",
                     trl::tools::no_dir_text().c_str());
        return 2;
    }
    // An empty path is refused here as well, because indexing an empty std::string at 0 gives a
    // NUL.
    if (dir.path[0] != '/') {
        std::fprintf(stderr,
                     "trserv: %s '%s' is a relative path: clients in other working directories would not find "
                     "the server; give an absolute directory\n",
                     trl::tools::dir_source_text(dir.source).c_str(), dir.path.c_str());
        return 2;
    }
    options.socket_dir = dir.path + "/tr";
    std::string error;
    if (!trl::tools::absolute_path(argv[i], options.schedule_path, error)) {
        std::fprintf(stderr, "trserv: %s\n", error.c_str());
        return 1;
    }
    // Switched only now, so the command line errors above reach the terminal, yet before the
    // server exists, so whatever it logs goes to syslog. A failed start is still printed on stderr
    // below.
    if (syslog) trl::tools::log_to_syslog();
    trl::tools::Server server(options);
    if (!server.start(error)) {
        std::fprintf(stderr, "trserv: %s\n", error.c_str());
        return 1;
    }
    return server.run();
}
