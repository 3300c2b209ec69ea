// Why the library has no answers: the state of its connection to the server
// and, while not connected, the cause in one line, kept under a mutex of its
// own so that any thread may ask, before or after initialisation, and the
// library lock is never needed.
#include "client/trl_server_status_internal.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "client/tr_client_internal.h"
#include "trl/client.h"

namespace trl::detail {
namespace {

enum class Link { kNotInitialised, kNotConnected, kConnected };

constexpr std::size_t kWhySize = 192;

std::mutex g_status_mu;
Link g_link = Link::kNotInitialised;
char g_path[kServPathSize];
char g_why[kWhySize];

// The thread-safe strerror; the GNU and the POSIX forms differ in result type.
[[maybe_unused]] const char *error_text(int result, const char *buf) { return result == 0 ? buf : "Unknown error"; }
[[maybe_unused]] const char *error_text(const char *text, const char *) { return text; }

void set_why_locked(const char *format, ...) __attribute__((format(printf, 1, 2)));
void set_why_locked(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(g_why, sizeof g_why, format, ap);
    va_end(ap);
}

}  // namespace

void status_connecting(const char *path) {
    std::lock_guard<std::mutex> lock(g_status_mu);
    std::snprintf(g_path, sizeof g_path, "%s", path);
    g_link = Link::kNotConnected;
    set_why_locked("connecting to %s", g_path);
}

void status_no_path() {
    const char *dir = std::getenv("TMPDIR");
    std::lock_guard<std::mutex> lock(g_status_mu);
    g_link = Link::kNotConnected;
    g_path[0] = '\0';
    if (dir == nullptr)
        set_why_locked("TMPDIR is not set");
    else
        set_why_locked("TMPDIR is too long (%zu characters, at most %zu)", std::strlen(dir), kServDirMaxLen);
}

void status_connect_failed(int err) {
    char buf[128];
    const char *text = error_text(strerror_r(err, buf, sizeof buf), buf);
    std::lock_guard<std::mutex> lock(g_status_mu);
    g_link = Link::kNotConnected;
    set_why_locked("cannot connect to %s: %s", g_path, text);
}

void status_refused(int uid) {
    std::lock_guard<std::mutex> lock(g_status_mu);
    g_link = Link::kNotConnected;
    set_why_locked("refused server, uid %d", uid);
}

void status_connected() {
    std::lock_guard<std::mutex> lock(g_status_mu);
    g_link = Link::kConnected;
    set_why_locked("connected to %s", g_path);
}

void status_lost() {
    std::lock_guard<std::mutex> lock(g_status_mu);
    if (g_link != Link::kConnected) return;
    g_link = Link::kNotConnected;
    set_why_locked("lost the connection to %s", g_path);
}

}  // namespace trl::detail

using namespace trl::detail;

extern "C" int trl_server_status(char *why, size_t size) {
    std::lock_guard<std::mutex> lock(g_status_mu);
    const char *text = g_link == Link::kNotInitialised ? "library not initialised" : g_why;
    if (why != nullptr && size > 0) std::snprintf(why, size, "%s", text);
    switch (g_link) {
    case Link::kNotInitialised:
        return -1;
    case Link::kNotConnected:
        return 1;
    case Link::kConnected:
        break;
    }
    return 0;
}
