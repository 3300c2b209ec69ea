// Keeps each process's recent log lines in $TMPDIR/tr/log/<pid>, where
// `trctl show` reads a client's show output after asking for it.
//
// - The path is opened one directory at a time from $TMPDIR without following
//   links. "tr" (made by the server) must be a real directory of this user or
//   root that nobody else may write to; "log" is made here with mode 0700 and
//   must pass the same test. The file itself is opened without following a
//   link and must be a regular file of this user with one name; it gets mode
//   0600 and is emptied when this process first opens it (what is there was
//   left by an earlier process with the same pid).
// - Each line is written with one append-mode write. Before a line that would
//   take the file past ZT_LOG_RECENT_CAP bytes the file is renamed to
//   "<pid>.1" (replacing the one before) and a new one begun, so that a
//   reader loses no line: it reads the old one to its end, then the new one.
//   Should the rename fail, the file is emptied instead, and a reader that
//   finds it shorter than before starts again from its start.
// - The descriptor is kept for the process and the TMPDIR it was opened for;
//   a forked child or a changed TMPDIR opens its own. A refused or missing
//   path is tried again at most once a second, so a process without a server
//   directory pays one clock read per line.
#include "zt_log_recent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "checked_dir.h"
#include "fd_guard.h"
#include "monotonic_clock.h"
#include "zt_log.h"

namespace zt::host {
namespace {

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr off_t kCap = ZT_LOG_RECENT_CAP;

struct Recent {
    int fd = -1;
    pid_t pid = -1;           // the process `fd` (or the last failure) belongs to
    char tmpdir[4096] = {};   // the TMPDIR it was opened under
    off_t size = 0;           // bytes in the file, as this process wrote them
    bool failed = false;
    time_t retry_at = 0;      // monotonic second of the next attempt after a failure
};

Recent g_recent;  // guarded by the log lock of the caller

using trl::common::DirWalk;
using trl::common::DirWalkResult;
using trl::common::Fd;

time_t monotonic_seconds() { return static_cast<time_t>(trl::common::monotonic_ms() / 1000); }

// Opens (making "log" when needed) $TMPDIR/tr/log; -1 when refused.
int open_log_dir(const char *tmpdir) {
    // Each a real directory of this user or root that only its owner may
    // write to; "log" is made when missing.
    DirWalk walk;
    walk.create_last = true;
    walk.create_mode = kDirMode;
    DirWalkResult result;
    Fd log(trl::common::walk_checked_dirs(tmpdir, {"tr", "log"}, walk, result));
    if (!log.ok()) return -1;
    // Made under a wide umask or by hand: the lines are this user's only.
    const struct stat &st = result.check.st;
    if (st.st_uid == geteuid() && (st.st_mode & 077) != 0) fchmod(log.get(), kDirMode);
    return log.release();
}

struct FileName {
    char text[32];
    FileName(pid_t pid, const char *suffix) {
        std::snprintf(text, sizeof text, "%ld%s", static_cast<long>(pid), suffix);
    }
};

// Opens this process's file in the log directory `dir`, emptied, with mode
// 0600; -1 when refused.
int open_recent_file_in(int dir, pid_t pid) {
    const FileName name(pid, "");
    // O_NONBLOCK: a FIFO planted under the name must not hang the logger.
    Fd file(openat(dir, name.text, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode));
    if (!file.ok()) return -1;
    struct stat st;
    if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1)
        return -1;
    if ((st.st_mode & 07777) != kFileMode && fchmod(file.get(), kFileMode) != 0) return -1;
    if (ftruncate(file.get(), 0) != 0) return -1;
    const int flags = fcntl(file.get(), F_GETFL);
    if (flags >= 0) fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
    return file.release();
}

int open_recent_file(const char *tmpdir, pid_t pid) {
    Fd dir(open_log_dir(tmpdir));
    return dir.ok() ? open_recent_file_in(dir.get(), pid) : -1;
}

// Renames the full file to "<pid>.1", replacing an older one, and starts a
// new one: a reader that holds the old one open reads it to its end, then
// goes on with the new one from its start, and loses no line. False when the
// file cannot be renamed (it is no longer the one at its name, say).
bool rotate() {
    Fd dir(open_log_dir(g_recent.tmpdir));
    if (!dir.ok()) return false;
    const FileName name(g_recent.pid, ""), old(g_recent.pid, ".1");
    struct stat mine, there;
    if (fstat(g_recent.fd, &mine) != 0 || fstatat(dir.get(), name.text, &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        mine.st_dev != there.st_dev || mine.st_ino != there.st_ino) {
        return false;
    }
    if (renameat(dir.get(), name.text, dir.get(), old.text) != 0) return false;
    close(g_recent.fd);
    g_recent.fd = open_recent_file_in(dir.get(), g_recent.pid);
    g_recent.size = 0;
    g_recent.failed = g_recent.fd < 0;
    if (g_recent.failed) g_recent.retry_at = monotonic_seconds() + 1;
    return true;
}

void forget() {
    if (g_recent.fd >= 0) close(g_recent.fd);
    g_recent.fd = -1;
    g_recent.size = 0;
}

// The descriptor for this process and TMPDIR, opened when needed; -1 when
// there is none to write to now.
int current_fd() {
    const char *tmpdir = std::getenv("TMPDIR");
    if (tmpdir == nullptr || *tmpdir == '\0' || std::strlen(tmpdir) >= sizeof g_recent.tmpdir) {
        forget();
        return -1;
    }
    const pid_t pid = getpid();
    const bool same = g_recent.pid == pid && std::strcmp(g_recent.tmpdir, tmpdir) == 0;
    if (same && g_recent.fd >= 0) return g_recent.fd;
    if (same && g_recent.failed && monotonic_seconds() < g_recent.retry_at) return -1;

    // A descriptor inherited across fork() is the parent's file: close this
    // process's copy of it and open its own.
    forget();
    g_recent.pid = pid;
    std::strcpy(g_recent.tmpdir, tmpdir);
    g_recent.fd = open_recent_file(tmpdir, pid);
    g_recent.failed = g_recent.fd < 0;
    if (g_recent.failed) g_recent.retry_at = monotonic_seconds() + 1;
    return g_recent.fd;
}

}  // namespace

void recent_lines_append(const char *text, std::size_t len) {
    int fd = current_fd();
    if (fd < 0 || len == 0) return;
    if (len > static_cast<std::size_t>(kCap)) len = static_cast<std::size_t>(kCap);
    if (g_recent.size + static_cast<off_t>(len) > kCap) {
        if (rotate()) {
            fd = g_recent.fd;
            if (fd < 0) return;
        } else {
            if (ftruncate(fd, 0) != 0) return;
            g_recent.size = 0;
        }
    }
    const ssize_t n = write(fd, text, len);
    if (n > 0) g_recent.size += n;
}

}  // namespace zt::host
