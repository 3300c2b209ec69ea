// Notices to a service manager that started trserv with NOTIFY_SOCKET set
// (a Type=notify service): "READY=1" once both sockets listen, "STATUS=" with
// what is served, "RELOADING=1" ... "READY=1" around a reload.
#ifndef TRL_TOOLS_TRSERV_NOTIFY_H
#define TRL_TOOLS_TRSERV_NOTIFY_H

#include <string>

// Sends `message`, lines "NAME=value" joined by newlines, as one datagram.
// Does nothing when NOTIFY_SOCKET is unset or empty, or is neither a path
// nor (starting with '@') an abstract name. Never waits: a receiver whose
// queue is full, or that is missing, loses the notice. Returns why the
// notice could not be sent, or "" when it was (or none was asked for).
std::string trserv_notify(const std::string &message);

// The readiness notice alone: "READY=1".
std::string trserv_notify_ready();

#endif  // TRL_TOOLS_TRSERV_NOTIFY_H
