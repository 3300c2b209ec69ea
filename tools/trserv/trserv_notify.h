// Readiness notice to a service manager that started trserv with
// NOTIFY_SOCKET set (systemd's Type=notify): one "READY=1" datagram, sent
// once both sockets listen.
#ifndef TRSERV_NOTIFY_H
#define TRSERV_NOTIFY_H

// Does nothing when NOTIFY_SOCKET is unset or empty, or names no socket the
// datagram can reach; a name starting with '@' is an abstract socket.
void trserv_notify_ready();

#endif  // TRSERV_NOTIFY_H
