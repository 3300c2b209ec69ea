// Where trctl finds the server: the directory chosen once from --dir, TMPDIR
// or the service's directory (see tool_socket_dir.h), and connections to the
// sockets under it whose failures name their cause and the next step.
#ifndef TRL_TOOLS_TRCTL_TRCTL_CONNECT_H
#define TRL_TOOLS_TRCTL_TRCTL_CONNECT_H

#include <sys/types.h>

#include <string>

#include "tool_socket_dir.h"

namespace trl::tools::trctl {

// Takes every "--dir DIR" and "--dir=DIR" out of argv (argc follows); false
// with `error` when one has no value or two disagree.
bool take_dir_option(int &argc, char **argv, std::string &error);

// The directory the server commands use (chosen at the first call).
const SocketDir &socket_dir();

// "name (uid N)", or "uid N" for a uid no account has.
std::string user_text(uid_t uid);

// Connects a local stream socket to `path`: the descriptor, or -1 with errno.
int connect_local(const std::string &path);

// Connects to the control socket under socket_dir(): the descriptor, or -1
// with `error` saying why and what to do (one line each). `path` is the
// socket's path either way (empty when no directory was found).
int connect_control(std::string &path, std::string &error);

}  // namespace trl::tools::trctl

#endif  // TRL_TOOLS_TRCTL_TRCTL_CONNECT_H
