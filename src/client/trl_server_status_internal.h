// What the client tells the server status (trl_server_status): each change
// of its connection, noted where it happens. Every call is cheap, takes only
// the status's own mutex and logs nothing.
#ifndef TRL_CLIENT_TRL_SERVER_STATUS_INTERNAL_H
#define TRL_CLIENT_TRL_SERVER_STATUS_INTERNAL_H

namespace trl::detail {

// The handler has its socket path: connecting to it from now on.
void status_connecting(const char *path);
// No socket path: TMPDIR is unset or too long (initialisation fails).
void status_no_path();
// A start could not connect; `err` is its errno.
void status_connect_failed(int err);
// The server's peer check failed: uid of the process that served the socket
// (-1 when it could not be read).
void status_refused(int uid);
void status_connected();
// The connection ended; a reason noted before (a refusal) is kept.
void status_lost();

}  // namespace trl::detail

#endif  // TRL_CLIENT_TRL_SERVER_STATUS_INTERNAL_H
