// Owner-only files read safely and written whole.
#include "trserv_own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace trl::tools {

// Reads a file only if it is a regular one of the effective user, closed to group and others, and
// replaces a file whole through a temporary one beside it. Both functions return false on failure
// with the reason in error. A missing file leaves error untouched, so it must come in empty to
// tell that case apart.
bool read_own_file(const std::string &path, std::string &text, std::string &error) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) {
            error = path + ": a link, ignored";
        } else if (errno != ENOENT) {
            error = path + ": " + std::strerror(errno);
        }
        return false;
    }
    struct stat st {};
    // Checks the open descriptor, not the path, so the file tested is the one read. Mode 0600
    // passes; 0640 fails, as 0640 & 077 is 040.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        error = path + ": not an owner-only file of this user, ignored";
        close(fd);
        return false;
    }
    text.clear();
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    close(fd);
    if (n < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool write_file_atomically(const std::string &path, const std::string &text, std::string &error, int *keep_fd) {
    const std::string temp = path + ".new";
    unlink(temp.c_str());   // one left by a server that was killed while writing
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = temp + ": " + std::strerror(errno);
        return false;
    }
    std::size_t off = 0;
    while (off < text.size()) {
        const ssize_t n = write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = temp + ": " + std::strerror(errno);
            close(fd);
            unlink(temp.c_str());
            return false;
        }
        off += static_cast<std::size_t>(n);
    }
    // Without keep_fd the close comes first, so an error it reports leaves the old file in place.
    // A kept descriptor follows the file through the rename.
    if ((keep_fd == nullptr && close(fd) != 0) || rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        // Without keep_fd, the condition above has already closed it.
        if (keep_fd != nullptr) close(fd);
        unlink(temp.c_str());
        return false;
    }
    if (keep_fd != nullptr) *keep_fd = fd;
    return true;
}

}  // namespace trl::tools
