// trctl show: after the server has sent a show request to a client, read the
// client's show lines from the copy the host log keeps of its log lines,
// $TMPDIR/tr/log/<pid>, and print them. See trctl_show.cpp for the route.
#ifndef TRL_TOOLS_TRCTL_SHOW_H
#define TRL_TOOLS_TRCTL_SHOW_H

#include <sys/types.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace trl::tools {

enum class ShowKind { Table, Stat };

// The sizes of every process's recent-lines file, taken before the request,
// so that only what arrives after it is read. A file that does not exist yet
// starts at 0.
// Which file a size is of: the writer renames a full copy to "<pid>.1".
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId &o) const { return dev == o.dev && ino == o.ino; }
};

struct ShowRequest {
    std::string tmpdir;
    ShowKind kind = ShowKind::Table;
    std::map<long, off_t> sizes;
    std::map<long, FileId> files;
};
ShowRequest begin_show(const std::string &tmpdir, ShowKind kind);

// The pids an "ok" answer to show names on its targets line, in its order.
std::vector<long> show_pids(const std::string &reply);

struct ShowLines {
    std::vector<std::string> lines;   // the show's lines, without line ends
    bool complete = false;            // its end was seen (or it fell quiet)
    std::string problem;              // why there are no (or not all) lines
};

// Waits up to `wait_ms` for pid's show to arrive whole: a table ends when no
// line has come for `quiet_ms`, the counters with their last counter line.
ShowLines read_show(const ShowRequest &request, long pid, int wait_ms = 2000, int quiet_ms = 200);

// Where the host log of process `pid` sends its lines, from the environment
// it started with: Off with ZT_LOG=off (nowhere, no copy either), Unknown
// when that cannot be read (another user's process, or it is gone).
enum class LogRoute { Kept, Off, Unknown };
LogRoute log_route_of(long pid);

// The line that heads a client's show block: "== pid PID NAME ==", the name
// from the block's first line ("Client NAME:", "NAME memory statistics:").
std::string show_block_head(long pid, const ShowLines &show, ShowKind kind);

// begin_show has been called before the request and `reply` is the server's
// answer: prints each client's show lines on `out`, each client's block
// headed by its pid and name, and on `err` where they went when they cannot
// be read, or that they were dropped.
void print_shows(const ShowRequest &request, const std::string &reply, FILE *out, FILE *err);

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRCTL_SHOW_H
