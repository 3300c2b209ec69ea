// Readiness notice to a service manager that started trserv with
// NOTIFY_SOCKET set (systemd's Type=notify): one "READY=1" datagram, sent
// once both sockets listen.
#ifndef TRL_TOOLS_TRSERV_NOTIFY_H
#define TRL_TOOLS_TRSERV_NOTIFY_H

#include <string>

// Does nothing when NOTIFY_SOCKET is unset or empty, or is neither a path
// nor (starting with '@') an abstract name. Never waits: a receiver whose
// queue is full, or that is missing, loses the notice. Returns why the
// notice could not be sent, or "" when it was (or none was asked for).
std::string trserv_notify_ready();

#endif  // TRL_TOOLS_TRSERV_NOTIFY_H
