// Host stand-in of the platform log and trace service. A line is formatted
// into storage of the call (on the heap when it is long), then handed whole
// to the installed receiver: by default syslog(3) with `level` as its
// priority, or what ZT_LOG selects (ZT_LOG=stderr: standard error,
// ZT_LOG=off: nowhere). Lines of the default receiver are also kept in the
// process's recent-lines file (zt_log_recent.cpp) for trctl show.
#include "zt_log.h"
#include "zt_log_recent.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <syslog.h>

namespace {

std::mutex sink_mutex;  // guards the receivers and serialises their calls
zt_log_sink_fn log_sink = nullptr;
void *log_ctx = nullptr;
zt_trace_sink_fn trace_sink = nullptr;
void *trace_ctx = nullptr;

enum class Route { Syslog, Stderr, Off };

Route default_route() {
    const char *v = std::getenv("ZT_LOG");
    if (v == nullptr) return Route::Syslog;
    if (std::strcmp(v, "stderr") == 0) return Route::Stderr;
    if (std::strcmp(v, "off") == 0) return Route::Off;
    return Route::Syslog;
}

void default_log(int level, const char *module, const char *tag, const char *text) {
    switch (default_route()) {
    case Route::Off:
        return;
    case Route::Stderr:
        std::fprintf(stderr, "%s %s: %s", module ? module : "", tag ? tag : "", text);
        break;
    case Route::Syslog:
        syslog(level & LOG_PRIMASK, "%s", text);
        break;
    }
    zt::host::recent_lines_append(text, std::strlen(text));
}

}  // namespace

extern "C" void printk_syslog_ext(int level, const char *module, const char *tag, int option,
                                  const char *format, ...) {
    // Most lines fit the buffer of the call; a longer one is formatted again
    // into a heap buffer of its own size, so that it arrives whole, its
    // final newline included.
    char text[2048];
    std::unique_ptr<char[]> long_text;
    const char *line = text;
    text[0] = '\0';
    if (format != nullptr) {
        va_list ap;
        va_start(ap, format);
        va_list again;
        va_copy(again, ap);
        const int len = std::vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
        if (len >= static_cast<int>(sizeof text)) {
            const std::size_t size = static_cast<std::size_t>(len) + 1;
            long_text.reset(new (std::nothrow) char[size]);
            // Without memory the cut line is still better than none.
            if (long_text != nullptr && std::vsnprintf(long_text.get(), size, format, again) == len)
                line = long_text.get();
        }
        va_end(again);
    }

    std::lock_guard<std::mutex> guard(sink_mutex);
    if (log_sink != nullptr)
        log_sink(log_ctx, level, module, tag, option, line);
    else
        default_log(level, module, tag, line);
}

extern "C" void pal_trace_sf(int first, const char *file, int line) {
    std::lock_guard<std::mutex> guard(sink_mutex);
    if (trace_sink != nullptr) {
        trace_sink(trace_ctx, first, file, line);
        return;
    }
    if (default_route() == Route::Stderr) std::fprintf(stderr, "trace %d %s:%d\n", first, file ? file : "", line);
}

extern "C" void zt_log_set_sink(zt_log_sink_fn fn, void *ctx) {
    std::lock_guard<std::mutex> guard(sink_mutex);
    log_sink = fn;
    log_ctx = fn ? ctx : nullptr;
}

extern "C" void zt_trace_set_sink(zt_trace_sink_fn fn, void *ctx) {
    std::lock_guard<std::mutex> guard(sink_mutex);
    trace_sink = fn;
    trace_ctx = fn ? ctx : nullptr;
}
