// trserv: the reference time-range server. Serves the time ranges of one
// schedule file to the library's clients on $TMPDIR/tr/.trserv and takes
// operator commands on $TMPDIR/tr/.trctl.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "trserv_server.h"
#include "trserv_notify.h"

namespace {

constexpr const char kUsage[] =
    "usage: trserv [--queue-limit BYTES] [--queue-total BYTES] SCHEDULE_FILE\n"
    "Serves the time ranges of SCHEDULE_FILE on $TMPDIR/tr/.trserv and takes\n"
    "operator commands (see trctl) on $TMPDIR/tr/.trctl. SIGHUP or 'trctl reload'\n"
    "re-reads the file and pushes the differences to the clients bound to them.\n"
    "  --queue-limit BYTES  unread output after which a client is dropped\n"
    "                       (default 4194304)\n"
    "  --queue-total BYTES  memory of all unread output together after which\n"
    "                       the client with the most is dropped (default 67108864)\n";

}  // namespace

int main(int argc, char **argv) {
    trl::tools::ServerOptions options;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        const bool limit = std::strcmp(argv[i], "--queue-limit") == 0;
        if ((limit || std::strcmp(argv[i], "--queue-total") == 0) && i + 1 < argc) {
            char *end = nullptr;
            const unsigned long long v = std::strtoull(argv[++i], &end, 10);
            if (*end != '\0' || v < 4096) {
                std::fprintf(stderr, "trserv: %s takes a byte count of at least 4096\n", argv[i - 1]);
                return 2;
            }
            (limit ? options.queue_limit : options.queue_total) = static_cast<std::size_t>(v);
            continue;
        }
        std::fprintf(stderr, "trserv: unknown option %s\n%s", argv[i], kUsage);
        return 2;
    }
    if (argc - i != 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    options.schedule_path = argv[i];
    const char *tmpdir = std::getenv("TMPDIR");
    if (tmpdir == nullptr || *tmpdir == '\0') {
        std::fprintf(stderr, "trserv: TMPDIR is not set (the library finds the server through it)\n");
        return 2;
    }
    options.socket_dir = std::string(tmpdir) + "/tr";
    trl::tools::Server server(options);
    std::string error;
    if (!server.start(error)) {
        std::fprintf(stderr, "trserv: %s\n", error.c_str());
        return 1;
    }
    // Both sockets listen now: a service manager may count trserv as started.
    trserv_notify_ready();
    return server.run();
}
