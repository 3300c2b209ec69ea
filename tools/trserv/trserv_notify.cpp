#include "trserv_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

std::string trserv_notify(const std::string &message) {
    const char *where = std::getenv("NOTIFY_SOCKET");
    if (where == nullptr || (where[0] != '/' && where[0] != '@')) return "";
    const std::size_t length = std::strlen(where);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (length >= sizeof addr.sun_path) return std::string(where) + ": name too long for a local socket";
    std::memcpy(addr.sun_path, where, length);
    // An abstract name has a NUL in place of the '@' and no terminating NUL:
    // its length is part of the name.
    socklen_t addr_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    if (where[0] == '@') {
        addr.sun_path[0] = '\0';
    } else {
        addr_len += 1;
    }
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("socket: ") + std::strerror(errno);
    // MSG_DONTWAIT: a receiver that does not read must not stop the server.
    const ssize_t n = sendto(fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                             reinterpret_cast<const sockaddr *>(&addr), addr_len);
    const int err = errno;
    close(fd);
    return n < 0 ? std::string(where) + ": " + std::strerror(err) : "";
}

std::string trserv_notify_ready() { return trserv_notify("READY=1"); }
