// The server's log: one line per event on standard error.
#ifndef TRL_TOOLS_TRSERV_LOG_H
#define TRL_TOOLS_TRSERV_LOG_H

namespace trl::tools {

void log_line(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRSERV_LOG_H
