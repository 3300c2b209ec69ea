/*
 * Prepares the directory for the server's sockets and opens listening sockets at paths the caller
 * gives. The directory is checked and changed through one open descriptor, so the group and mode
 * land on the very directory that was examined. The listening half works by path: it tells a
 * leftover socket file from a live server, removes the leftover, then binds with the wanted mode.
 * Both report failure through `error` and a false or -1 result.
 */
#include "trserv_socket_dir.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "checked_dir.h"
#include "fd_guard.h"

namespace trl::tools {
namespace {

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

bool prepare_socket_dir(const std::string &dir, const SocketAccess &access, std::string &error) {
    // Made private when missing, and opened to `access` below once it is
    // known to be ours: this server's own directory (not root's), writable by
    // nobody else.
    common::DirWalk walk;
    walk.rule = common::DirRule{false, 022};
    walk.create_last = true;
    walk.create_mode = 0700;
    common::DirWalkResult result;
    const common::Fd fd(common::walk_checked_dirs(nullptr, {dir.c_str()}, walk, result));
    const common::DirCheck &check = result.check;
    if (check.fault == common::DirFault::kCreate) {
        error = dir + ": " + result.reason();
        return false;
    }
    if (check.fault == common::DirFault::kOpen) {
        error = dir + (result.refused_entry() ? ": is a symbolic link or not a directory" : ": " + result.reason());
        return false;
    }
    // The fault branches below only word the message and leave `ok` alone, so their false result
    // rests on the walk handing back no descriptor with a fault. The two change steps clear `ok`
    // themselves because the descriptor is good there.
    bool ok = fd.ok();
    const struct stat &st = check.st;
    if (check.fault == common::DirFault::kStat || check.fault == common::DirFault::kNotDir) {
        error = dir + ": not a directory";
    } else if (check.fault == common::DirFault::kOwner) {
        error = dir + ": owned by user " + std::to_string(st.st_uid) + ", not by this server's user " +
                std::to_string(geteuid());
    } else if (check.fault == common::DirFault::kWritable) {
        error = dir + ": writable by group or others (mode " + mode_text(st.st_mode) + "); make it 0700";
    } else if (access.group != SocketAccess::kEveryone && st.st_gid != access.group &&
               fchown(fd.get(), static_cast<uid_t>(-1), access.group) != 0) {
        error = dir + ": cannot give it to group " + std::to_string(access.group) + ": " + std::strerror(errno);
        ok = false;
    } else if ((st.st_mode & 07777) != access.dir_mode() && fchmod(fd.get(), access.dir_mode()) != 0) {
        error = dir + ": cannot make it mode " + mode_text(access.dir_mode()) + ": " + std::strerror(errno);
        ok = false;
    }
    return ok;
}

int listen_unix(const std::string &path, mode_t mode, std::string &error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // One byte is kept for the terminating NUL; with the 108-byte sun_path of Linux the longest
    // accepted path is 107 bytes.
    if (path.size() >= sizeof addr.sun_path) {
        error = path + ": path too long for a local socket";
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at `path` is refused as not a socket,
    // wherever it points.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path + ": exists and is not a socket";
            return -1;
        }
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        if (probe >= 0) close(probe);
        if (live) {
            error = path + ": another server is listening there";
            return -1;
        }
        // bind fails with EADDRINUSE on an existing file, so the leftover has to go first.
        unlink(path.c_str());
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    // For mode 0660 the umask becomes 0117, and bind's 0777 less 0117 gives 0660. The umask
    // belongs to the whole process, hence the restore right after bind.
    const mode_t old = umask(static_cast<mode_t>(~mode & 0777));
    const int rc = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    umask(old);
    if (rc != 0 || listen(fd, 128) != 0) {
        // The message is built before close(), which could overwrite errno.
        error = path + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace trl::tools
