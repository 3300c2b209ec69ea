// Log lines of the server, prefixed with its name, written whole to stderr.
#include "trserv_log.h"

#include <cstdarg>
#include <cstdio>

namespace trl::tools {

void log_line(const char *format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    std::fprintf(stderr, "trserv: %s\n", text);
}

}  // namespace trl::tools
