// Reading a schedule file for trctl check and for trserv's start and reload.
// Only a regular file of bounded size is read: a FIFO would block the reader
// (and with it every client of the server), a device such as /dev/zero never
// ends, and a directory would read as an empty schedule that deletes every
// range on reload.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "schedule.h"

namespace trl::tools {
namespace {

const char *kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

bool refuse(const std::string &path, const std::string &message, ScheduleError &error) {
    error.file = path;
    error.line = 0;
    error.message = message;
    return false;
}

std::string too_large(unsigned long long size) {
    return "too large (" + std::to_string(size) + " bytes; a schedule file has at most " +
           std::to_string(kMaxScheduleFileBytes) + ")";
}

// Closes the descriptor on every path out.
struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

bool read_schedule_file(const std::string &path, std::string &text, ScheduleError &error) {
    // O_NONBLOCK: opening a FIFO without a writer must not wait for one.
    const FileDescriptor file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0) return refuse(path, std::string("cannot read: ") + std::strerror(errno), error);
    struct stat st {};
    if (fstat(file.fd, &st) != 0) return refuse(path, std::string("cannot read: ") + std::strerror(errno), error);
    if (!S_ISREG(st.st_mode)) {
        return refuse(path, std::string("cannot read: ") + kind_of(st.st_mode) + ", not a regular file", error);
    }
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > kMaxScheduleFileBytes) {
        return refuse(path, too_large(static_cast<unsigned long long>(st.st_size)), error);
    }
    std::string data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = read(file.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(path, std::string("read error: ") + std::strerror(errno), error);
        if (n == 0) break;
        // The file may grow while it is read.
        if (data.size() + static_cast<std::size_t>(n) > kMaxScheduleFileBytes) {
            return refuse(path, too_large(data.size() + static_cast<std::size_t>(n)), error);
        }
        data.append(buf, static_cast<std::size_t>(n));
    }
    text = std::move(data);
    return true;
}

bool load_schedule_file(const std::string &path, Schedule &out, ScheduleError &error) {
    std::string text;
    if (!read_schedule_file(path, text, error)) return false;
    return parse_schedule_text(text, path, out, error);
}

}  // namespace trl::tools
