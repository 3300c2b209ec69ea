/*
 * Settles which directory holds the server's sockets, connects to them, and words the failures.
 * take_dir_option has to run before the first socket_dir() call, because the choice is kept in a
 * static from then on and a later option would not change it. connect_control joins that directory
 * with the control socket's suffix, hands the path to connect_local, and picks its error text by
 * the errno that comes back.
 */
#include "trctl_connect.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "trl/tr_protocol.h"

namespace trl::tools::trctl {
namespace {

// Kept beside g_option so that an absent option reaches choose_socket_dir as a null pointer, not
// as an empty string.
bool g_have_option = false;
std::string g_option;

// Why the control socket refused this user, and who may connect instead.
std::string permission_text(const std::string &path) {
    std::string text = "cannot connect to " + path + ": permission denied to user " + user_text(geteuid());
    struct stat st {};
    const std::string dir = path.substr(0, path.rfind('/'));
    // Without search permission on the directory the socket cannot be examined, so the directory's
    // owner is named in its place.
    const bool known = lstat(path.c_str(), &st) == 0 || lstat(dir.c_str(), &st) == 0;
    text += "\nthe control socket is open to the server's user alone";
    if (known) text += ", " + user_text(st.st_uid);
    return text + ": run trctl as that user or as root";
}

std::string no_server_text(const std::string &path, int err) {
    std::string text = "cannot connect to " + path + ": no server listens there (" + std::strerror(err) +
                       "; the directory came from " + dir_source_text(socket_dir().source) + ")\n";
    const std::string service = std::string(kServiceDir) + TR_CONTROL_SOCKET_SUFFIX;
    struct stat st {};
    // The hint is given only when the service's socket is not the one just tried and a socket file
    // exists there; that alone does not prove a server accepts on it.
    if (path != service && lstat(service.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        return text + "the service's server listens at " + service + ": try --dir " + kServiceDir;
    }
    return text + "trserv listens under the TMPDIR or --dir it runs with (the service: " + service +
           "); see 'systemctl status trserv', or name the server's directory with --dir DIR";
}

}  // namespace

bool take_dir_option(int &argc, char **argv, std::string &error) {
    static const char kName[] = "--dir";
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        const char *value = nullptr;
        if (std::strcmp(argv[i], kName) == 0) {
            if (i + 1 >= argc) {
                error = "--dir needs a directory";
                return false;
            }
            value = argv[++i];
        } else if (std::strncmp(argv[i], "--dir=", 6) == 0) {
            value = argv[i] + 6;
        } else {
            // Kept words move down over the removed ones, so "trctl --dir /x ranges" ends as
            // "trctl ranges" with argc 2. out never passes i, so no unread word is overwritten.
            argv[out++] = argv[i];
            continue;
        }
        if (*value == '\0') {
            error = "--dir needs a directory";
            return false;
        }
        // Repeating the same directory is accepted; only a different value is an error.
        if (g_have_option && g_option != value) {
            error = "--dir given twice: '" + g_option + "' and '" + value + "'";
            return false;
        }
        g_have_option = true;
        g_option = value;
    }
    argc = out;
    argv[argc] = nullptr;
    return true;
}

const SocketDir &socket_dir() {
    static const SocketDir dir = choose_socket_dir(g_have_option ? g_option.c_str() : nullptr, std::getenv("TMPDIR"));
    return dir;
}

std::string user_text(uid_t uid) {
    const passwd *pw = getpwuid(uid);
    const std::string id = "uid " + std::to_string(uid);
    return pw != nullptr ? std::string(pw->pw_name) + " (" + id + ")" : id;
}

int connect_local(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating NUL has to fit too, so a path as long as sun_path is already refused.
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        // close() may overwrite errno, and the caller words its message from the connect failure.
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int connect_control(std::string &path, std::string &error) {
    const SocketDir &dir = socket_dir();
    path.clear();
    if (dir.source == DirSource::kNone) {
        error = no_dir_text();
        return -1;
    }
    path = dir.path + TR_CONTROL_SOCKET_SUFFIX;
    const int fd = connect_local(path);
    if (fd >= 0) return fd;
    const int err = errno;
    if (err == ENOENT || err == ECONNREFUSED) {
        error = no_server_text(path, err);
    } else if (err == EACCES || err == EPERM) {
        error = permission_text(path);
    } else if (err == ENAMETOOLONG) {
        error = path + ": path too long for a local socket";
    } else {
        error = "cannot connect to " + path + ": " + std::strerror(err);
    }
    return -1;
}

}  // namespace trl::tools::trctl
