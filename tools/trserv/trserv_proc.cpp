// What the kernel says about processes and the boot, from /proc.
#include "trserv_proc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace trl::tools {
namespace {

// The first line of a small file of the kernel's, or "" when it cannot be
// read (at the descriptor limit, say). Plain reads: a stream that failed to
// open is not worth the trouble here.
std::string read_small_file(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    if (n <= 0) return {};
    std::string s(buf, static_cast<std::size_t>(n));
    return s.substr(0, s.find('\n'));
}

}  // namespace

std::string boot_id() { return read_small_file("/proc/sys/kernel/random/boot_id"); }

// Field 22 of /proc/PID/stat, counted after the command name, which may hold
// spaces and parentheses itself.
uint64_t process_start(pid_t process) {
    if (process <= 0) return 0;
    const std::string line = read_small_file("/proc/" + std::to_string(process) + "/stat");
    if (line.empty()) return 0;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i) {
        if (!(fields >> field)) return 0;
    }
    return std::strtoull(field.c_str(), nullptr, 10);
}

}  // namespace trl::tools
