// How `trctl show` gets a client's show output to the operator.
//
// The library writes its show lines through the platform log, like every
// other line. On the host platform the log stand-in also appends each line,
// in one write, to $TMPDIR/tr/log/<pid> (mode 0600, directory 0700; before
// it would pass 256 KiB it is renamed to <pid>.1 and begun anew). trctl:
//  1. notes the size (and which file it is) of every copy there before it
//     asks the server;
//  2. sends "show CLIENT table|stat"; the server's answer ends with the
//     line "targets: PID..." naming each client it sent the request to;
//  3. reads each such file from the noted size on (the noted file to its end
//     under <pid>.1 first when it has been renamed since, then the new one;
//     from its start when it has been emptied), polling every 20 ms for at
//     most 2 s: the counters end with their "TRL_MTYPE_LAST" line; a table
//     has no last line of its own and is taken as whole once no line has
//     come for 200 ms;
//  4. prints the show's lines from its first line ("Client NAME:" or "NAME
//     memory statistics:") on, leaving out the gated "[TRL]:" lines other
//     threads may log meanwhile, with carriage returns dropped and other
//     control bytes escaped.
// Where the lines cannot be read (a client on another platform, no file, a
// file that is a link, a FIFO, a directory or another user's) trctl says
// where they went.
// The path is opened one directory at a time without following links; the
// directories must be this user's or root's and writable by no one else, the
// file a regular file of this user with one name. What it holds is only as
// trustworthy as that user: any process of the user may write to it.
#include "trctl_show.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "checked_dir.h"
#include "control_protocol.h"
#include "fd_guard.h"
#include "monotonic_clock.h"
#include "text_escape.h"
#include "zt_log.h"

namespace trl::tools {

using common::monotonic_ms;

namespace {

constexpr int kPollMs = 20;
constexpr const char kGatedPrefix[] = "[TRL]:";
constexpr const char kStatHeadEnd[] = " memory statistics:";
constexpr const char kStatLast[] = "TRL_MTYPE_LAST";

using common::Fd;

void sleep_ms(int ms) {
    struct timespec ts = {ms / 1000, static_cast<long>(ms % 1000) * 1000000};
    nanosleep(&ts, nullptr);
}

std::string log_dir_path(const std::string &tmpdir) { return tmpdir + "/" + ZT_LOG_RECENT_DIR; }

std::string open_error(int err) {
    if (err == ELOOP) return "a symbolic link";
    return std::strerror(err);
}

// Opens $TMPDIR/tr/log; `missing` is set when some part does not exist.
int open_log_dir(const std::string &tmpdir, bool &missing, std::string &why) {
    // Each a directory of this user or root that nobody else may write to.
    common::DirWalkResult result;
    const int fd = common::walk_checked_dirs(tmpdir.c_str(), {"tr", "log"}, {}, result);
    missing = result.missing();
    if (fd >= 0) return fd;
    if (result.check.fault == common::DirFault::kBase) {
        why = tmpdir + ": " + result.reason();
    } else if (result.check.fault == common::DirFault::kOpen) {
        why = std::string(result.name) + " is " +
              (result.refused_entry() ? "not a directory" : open_error(result.check.err));
    } else {
        why = result.reason();
    }
    return -1;
}

// Opens `name` in the log directory ("<pid>", or "<pid>.1" for the one
// before): the descriptor, or -1 with `missing` or `why`.
int open_recent(const std::string &tmpdir, const std::string &name, bool &missing, std::string &why) {
    Fd dir(open_log_dir(tmpdir, missing, why));
    if (!dir.ok()) return -1;
    // O_NONBLOCK: a FIFO under the name must not hang trctl.
    Fd file(openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.ok()) {
        missing = errno == ENOENT;
        why = open_error(errno);
        return -1;
    }
    struct stat st;
    if (fstat(file.get(), &st) != 0) {
        why = std::strerror(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return -1;
    }
    if (st.st_uid != geteuid()) {
        why = "it belongs to user " + std::to_string(st.st_uid) + ", not to this one";
        return -1;
    }
    // A second name makes it another file's too (the writer refuses one).
    if (st.st_nlink != 1) {
        why = "a hard link (" + std::to_string(st.st_nlink) + " names)";
        return -1;
    }
    return file.release();
}

FileId id_of(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return {};
    return {st.st_dev, st.st_ino};
}

bool starts_with(const std::string &s, const char *prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

bool ends_with(const std::string &s, const char *suffix) {
    const std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool is_show_head(const std::string &line, ShowKind kind) {
    if (kind == ShowKind::Stat) return ends_with(line, kStatHeadEnd);
    return starts_with(line, "Client ") && ends_with(line, ":");
}

// The line as the operator sees it: no carriage returns, other control bytes
// (a client's own names may hold them) as \xHH.
std::string printable(const std::string &raw) { return common::escape_text(raw, common::kTerminalRules); }

// Reads what a file gained since an offset (appended to `partial`).
struct Reader {
    Fd fd;
    off_t pos = 0;
    bool emptied = false;   // found shorter than where we were

    void read_new(std::string &partial) {
        struct stat st;
        if (fstat(fd.get(), &st) != 0) return;
        if (st.st_size < pos) {
            pos = 0;
            partial.clear();
            emptied = true;
        }
        char buf[8192];
        while (pos < st.st_size) {
            const ssize_t n = pread(fd.get(), buf, sizeof buf, pos);
            if (n <= 0) break;
            pos += n;
            partial.append(buf, static_cast<std::size_t>(n));
        }
    }
};

// Follows the copy of one process across the writer's renames: the file
// noted before the request, when it has become "<pid>.1", is read to its end
// first, then the file now at "<pid>" from its start.
struct Follower {
    std::string tmpdir;
    std::string name;
    bool noted = false;   // a file was there before the request
    FileId noted_id;
    Reader older;         // the noted file, renamed since
    Reader current;
    std::string partial;
    bool restarted = false;   // emptied while we read: lines may be missing
    bool lost_track = false;  // renamed twice since noted: lines may be missing

    // Opens the copy when it is not open yet: false when there is none (or
    // it is refused; `missing` and `why` say which).
    bool open(off_t noted_size, bool &missing, std::string &why) {
        if (current.fd.ok()) return true;
        current.fd.reset(open_recent(tmpdir, name, missing, why));
        if (!current.fd.ok()) return false;
        if (!noted || id_of(current.fd.get()) == noted_id) {
            current.pos = noted ? noted_size : 0;
            return true;
        }
        bool gone = false;
        std::string ignored;
        older.fd.reset(open_recent(tmpdir, name + ".1", gone, ignored));
        if (older.fd.ok() && id_of(older.fd.get()) == noted_id) {
            older.pos = noted_size;
        } else {
            older.fd.reset();
            lost_track = true;
        }
        return true;
    }

    void read_new(std::vector<std::string> &lines) {
        if (older.fd.ok()) {
            older.read_new(partial);
            older.fd.reset();   // renamed: it grows no more
        }
        current.read_new(partial);
        // Renamed while we read: what it holds is final; the new file next.
        bool missing = false;
        std::string why;
        Fd now(open_recent(tmpdir, name, missing, why));
        if (now.ok() && !(id_of(now.get()) == id_of(current.fd.get()))) {
            current.read_new(partial);
            current.fd.reset(now.release());
            current.pos = 0;
            current.read_new(partial);
        }
        restarted = restarted || current.emptied;
        std::size_t start = 0;
        for (std::size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(partial.substr(start, nl - start));
        partial.erase(0, start);
    }
};

}  // namespace

ShowRequest begin_show(const std::string &tmpdir, ShowKind kind) {
    ShowRequest request;
    request.tmpdir = tmpdir;
    request.kind = kind;
    bool missing = false;
    std::string why;
    Fd dir(open_log_dir(tmpdir, missing, why));
    if (!dir.ok()) return request;
    DIR *d = fdopendir(dup(dir.get()));
    if (d == nullptr) return request;
    while (const dirent *e = readdir(d)) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || pid <= 0) continue;
        struct stat st;
        if (fstatat(dir.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            request.sizes[pid] = st.st_size;
            request.files[pid] = {st.st_dev, st.st_ino};
        }
    }
    closedir(d);
    return request;
}

std::vector<long> show_pids(const std::string &reply) {
    const control::Reply parsed = control::parse_reply(reply);
    if (parsed.status != control::Status::Ok) return {};
    return parsed.targets;
}

ShowLines read_show(const ShowRequest &request, long pid, int wait_ms, int quiet_ms) {
    ShowLines result;
    const auto known = request.sizes.find(pid);
    const auto known_file = request.files.find(pid);
    Follower f;
    f.tmpdir = request.tmpdir;
    f.name = std::to_string(pid);
    f.noted = known != request.sizes.end() && known_file != request.files.end();
    if (f.noted) f.noted_id = known_file->second;
    const off_t noted_size = f.noted ? known->second : 0;
    const int64_t deadline = monotonic_ms() + wait_ms;
    int64_t last_line_at = 0;
    bool in_show = false;
    bool missing = true;
    std::string why;
    for (;;) {
        // The file may be made by the show's own first line.
        if (f.open(noted_size, missing, why)) {
            std::vector<std::string> lines;
            f.read_new(lines);
            for (const std::string &raw : lines) {
                if (result.complete) break;
                const std::string line = printable(raw);
                if (!in_show) {
                    in_show = is_show_head(line, request.kind);
                    if (!in_show) continue;
                } else if (starts_with(line, kGatedPrefix)) {
                    continue;
                }
                result.lines.push_back(line);
                last_line_at = monotonic_ms();
                if (request.kind == ShowKind::Stat && starts_with(line, kStatLast)) {
                    result.complete = true;
                    break;
                }
            }
        } else if (!missing) {
            break;   // refused: waiting will not change that
        }
        const int64_t now = monotonic_ms();
        if (in_show && request.kind == ShowKind::Table && now - last_line_at >= quiet_ms) result.complete = true;
        if (result.complete || now >= deadline) break;
        sleep_ms(kPollMs);
    }

    const std::string dir = log_dir_path(request.tmpdir);
    const std::string file = dir + "/" + std::to_string(pid);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", wait_ms / 1000.0);
    if (result.complete) {
        if (f.restarted)
            result.problem = file + " was emptied as the show arrived; its first lines may be missing";
        else if (f.lost_track)
            result.problem = file + " was begun anew more than once as the show arrived; its first lines may be "
                             "missing";
        return result;
    }
    if (in_show) {
        result.problem = "the show of pid " + std::to_string(pid) + " in " + file + " did not end within " +
                         seconds + " seconds; these are its lines so far";
    } else if (f.current.fd.ok()) {
        result.problem = "pid " + std::to_string(pid) + " wrote no show lines to " + file + " within " + seconds +
                         " seconds; look in its platform log (syslog on this host)";
    } else if (missing) {
        result.problem = "pid " + std::to_string(pid) +
                         "'s show went to its platform log (syslog on this host); no copy under " + dir;
    } else {
        result.problem = "pid " + std::to_string(pid) +
                         "'s show went to its platform log (syslog on this host); its copy " + file +
                         " is refused: " + why;
    }
    return result;
}

LogRoute log_route_of(long pid) {
    // The environment the process started with: what the host log reads
    // ZT_LOG from (the first entry wins, as in getenv).
    const Fd fd(open(("/proc/" + std::to_string(pid) + "/environ").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return LogRoute::Unknown;
    std::string env;
    char buf[4096];
    for (ssize_t n; (n = read(fd.get(), buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            return LogRoute::Unknown;
        }
        env.append(buf, static_cast<std::size_t>(n));
    }
    for (std::size_t at = 0; at < env.size();) {
        std::size_t end = env.find('\0', at);
        if (end == std::string::npos) end = env.size();
        const std::string entry = env.substr(at, end - at);
        if (starts_with(entry, "ZT_LOG=")) return entry == "ZT_LOG=off" ? LogRoute::Off : LogRoute::Kept;
        at = end + 1;
    }
    return LogRoute::Kept;
}

std::string show_block_head(long pid, const ShowLines &show, ShowKind kind) {
    std::string name;
    if (!show.lines.empty()) {
        const std::string &first = show.lines.front();
        const std::size_t tail = std::strlen(kind == ShowKind::Stat ? kStatHeadEnd : ":");
        const std::size_t from = kind == ShowKind::Stat ? 0 : std::strlen("Client ");
        if (first.size() >= from + tail) name = first.substr(from, first.size() - from - tail);
    }
    return "== pid " + std::to_string(pid) + (name.empty() ? "" : " " + name) + " ==";
}

void print_shows(const ShowRequest &request, const std::string &reply, FILE *out, FILE *err) {
    for (const long pid : show_pids(reply)) {
        // Its log goes nowhere: there is nothing to wait for or to point to.
        if (log_route_of(pid) == LogRoute::Off) {
            std::fprintf(err, "trctl: pid %ld's show was dropped: its log is off (ZT_LOG=off), so the lines went "
                              "nowhere\n", pid);
            continue;
        }
        const ShowLines show = read_show(request, pid);
        if (!show.lines.empty()) std::fprintf(out, "%s\n", show_block_head(pid, show, request.kind).c_str());
        for (const std::string &line : show.lines) std::fprintf(out, "%s\n", line.c_str());
        std::fflush(out);
        if (!show.problem.empty()) std::fprintf(err, "trctl: %s\n", show.problem.c_str());
    }
}

}  // namespace trl::tools
