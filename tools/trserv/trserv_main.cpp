// trserv: the reference time-range server. Serves the time ranges of one
// schedule file to the library's clients on $TMPDIR/tr/.trserv and takes
// operator commands on $TMPDIR/tr/.trctl.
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
#include "trserv_log.h"
#include "trserv_server.h"

namespace {

// The smallest bound the queue options take.
constexpr uint64_t kMinQueueBytes = 4096;

constexpr const char kUsageText[] =
    "usage: trserv [--syslog] [--group NAME] [--queue-limit BYTES] [--queue-total BYTES] SCHEDULE_FILE\n"
    "       trserv --check SCHEDULE_FILE\n"
    "       trserv --version\n"
    "Serves the time ranges of SCHEDULE_FILE on $TMPDIR/tr/.trserv and takes\n"
    "operator commands (see trctl) on $TMPDIR/tr/.trctl. SIGHUP or 'trctl reload'\n"
    "re-reads the file and pushes the differences to the clients bound to them.\n"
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
    std::printf("trserv: %s: ok, %s\n", path, trl::tools::counted(schedule.ranges.size(), "time range").c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    trl::tools::ServerOptions options;
    bool syslog = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsageText, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("trserv %s\n", TRL_TOOLS_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--check") == 0) {
            if (argc - i != 2) {
                std::fputs("usage: trserv --check SCHEDULE_FILE\n", stderr);
                return 2;
            }
            return check(argv[i + 1]);
        }
        if (std::strcmp(argv[i], "--syslog") == 0) {
            syslog = true;
            continue;
        }
        const bool limit = std::strcmp(argv[i], "--queue-limit") == 0;
        const bool total = std::strcmp(argv[i], "--queue-total") == 0;
        const bool by_group = std::strcmp(argv[i], "--group") == 0;
        if ((limit || total || by_group) && i + 1 >= argc) {
            std::fprintf(stderr, "trserv: %s needs a value\n%s", argv[i], kUsageText);
            return 2;
        }
        if (limit || total) {
            uint64_t v = 0;
            if (!trl::tools::parse_whole_number(argv[i + 1], kMinQueueBytes, SIZE_MAX, v)) {
                std::fprintf(stderr, "trserv: %s\n",
                             trl::tools::whole_number_error(argv[i], "a byte count", argv[i + 1], kMinQueueBytes,
                                                            SIZE_MAX)
                                 .c_str());
                return 2;
            }
            (limit ? options.queue_limit : options.queue_total) = static_cast<std::size_t>(v);
            ++i;
            continue;
        }
        if (by_group) {
            const struct group *g = getgrnam(argv[++i]);
            if (g == nullptr) {
                std::fprintf(stderr, "trserv: --group: no group '%s'\n", argv[i]);
                return 2;
            }
            options.socket_group = g->gr_gid;
            continue;
        }
        std::fprintf(stderr, "trserv: unknown option %s\n%s", argv[i], kUsageText);
        return 2;
    }
    if (argc - i != 1) {
        std::fputs(kUsageText, stderr);
        return 2;
    }
    options.schedule_path = argv[i];
    const char *tmpdir = std::getenv("TMPDIR");
    if (tmpdir == nullptr || *tmpdir == '\0') {
        std::fprintf(stderr, "trserv: TMPDIR is not set (the library finds the server through it)\n");
        return 2;
    }
    options.socket_dir = std::string(tmpdir) + "/tr";
    if (syslog) trl::tools::log_to_syslog();
    trl::tools::Server server(options);
    std::string error;
    if (!server.start(error)) {
        std::fprintf(stderr, "trserv: %s\n", error.c_str());
        return 1;
    }
    return server.run();
}
