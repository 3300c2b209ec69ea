// The directory of the server's sockets and the listening sockets in it:
// who may enter the directory and connect is the operator's choice, who may
// write to it is not (nobody but the server's user).
#ifndef TRL_TOOLS_TRSERV_SOCKET_DIR_H
#define TRL_TOOLS_TRSERV_SOCKET_DIR_H

#include <sys/types.h>

#include <string>

namespace trl::tools {

// Who may connect to the server socket. Every user by default (directory
// 0755, socket 0666), or the members of one group (directory 02750 of that
// group, whose socket files inherit it, socket 0660).
struct SocketAccess {
    static constexpr gid_t kEveryone = static_cast<gid_t>(-1);
    gid_t group = kEveryone;
    mode_t dir_mode() const { return group == kEveryone ? 0755 : 02750; }
    mode_t socket_mode() const { return group == kEveryone ? 0666 : 0660; }
};

// Makes `dir` when missing, refuses it when it is a link, not a directory,
// another user's or writable by group or others (another user could swap or
// plant the socket files the clients and operators trust), and gives it the
// mode and group of `access`, on the open directory, never by path.
bool prepare_socket_dir(const std::string &dir, const SocketAccess &access, std::string &error);

// Listens on `path`; the socket file is created with `mode` through the
// umask during bind and never changed by path afterwards (a path can be
// swapped for a symbolic link in between). A socket file left by a server
// that is gone is replaced; a live one is not.
int listen_unix(const std::string &path, mode_t mode, std::string &error);

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRSERV_SOCKET_DIR_H
