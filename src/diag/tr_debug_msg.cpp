// The per-process debug file: a few client faults are appended, whatever the
// debug switches say, to $TMPDIR/tr/debug/<pid>, which is emptied when it has
// grown past 1 MiB. Everything is built in storage of the call; the only
// state kept is whether the debug directory has been made.
//
// The path is walked one directory at a time from $TMPDIR without following
// links, and "tr" and "tr/debug" must be real directories of this user (or
// root) that nobody else may write to. Otherwise a link or a directory
// planted by another user could make a root process append to, or empty, a
// file of someone else's choosing.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/trl_log.h"
#include "base/trl_tmpdir_path.h"
#include "checked_dir.h"
#include "fd_guard.h"
#include "trl/diag.h"

namespace {

constexpr size_t kDirPathSize = 100;
constexpr const char kDirSuffix[] = "/tr/debug";
constexpr size_t kDirSuffixLen = sizeof kDirSuffix - 1;
// A TMPDIR of this many characters or more leaves no room for the suffix.
constexpr size_t kTmpdirLimit = kDirPathSize - 1 - kDirSuffixLen;
static_assert(kTmpdirLimit == 90, "the longest accepted TMPDIR has 89 characters");
constexpr size_t kMessageSize = 1024;
constexpr int kMessageBound = 1023;  // the message keeps its first 1022 characters
constexpr off_t kSizeCap = 1048577;  // a file this large or larger is emptied first
// The file's own mode is left to the umask; the directory keeps others out.
constexpr mode_t kFileMode = 0777;
constexpr mode_t kDirMode = 0700;

// Set once the directory exists; racing calls may both set it, which is harmless.
std::atomic<bool> g_debug_dir_ready{false};

// The thread-safe strerror; the GNU and the POSIX forms differ in result type.
[[maybe_unused]] const char *error_text(int result, const char *buf) { return result == 0 ? buf : "Unknown error"; }
[[maybe_unused]] const char *error_text(const char *text, const char *) { return text; }

void log_dir_failure(int err) {
    char buf[128];
    TRL_LOG("Failed to create directory\"tr/debug\", %s(%d)\n", error_text(strerror_r(err, buf, sizeof buf), buf), err);
}

using trl::common::DirFault;
using trl::common::DirWalk;
using trl::common::DirWalkResult;
using trl::common::Fd;

// Opens $TMPDIR/tr/debug, making "debug" once per process. -1 when the
// message is to be dropped. The creation failure is logged only while the
// directory has not been made yet, and only when the creation itself cannot
// succeed (a missing "tr", no permission); a refused directory (a link, a
// file, another user's, writable by others) drops the message silently.
int open_debug_dir(const char *tmpdir) {
    const bool made = g_debug_dir_ready.load(std::memory_order_acquire);
    // The path is TMPDIR followed by "/tr/debug": an empty TMPDIR names the
    // root. "tr" and "debug": real directories of this user or root, writable
    // by nobody else; "debug" is made while it has not been yet.
    DirWalk walk;
    walk.create_last = !made;
    walk.create_mode = kDirMode;
    DirWalkResult result;
    const int fd = trl::common::walk_checked_dirs(tmpdir[0] != '\0' ? tmpdir : "/", {"tr", "debug"}, walk, result);
    const DirFault fault = result.check.fault;
    const bool at_debug = fd >= 0 || (result.part == 1 && fault != DirFault::kCreate);
    if (!made && at_debug) g_debug_dir_ready.store(true, std::memory_order_release);
    // TMPDIR unusable, "tr" missing or closed, "debug" not made: logged. A
    // link or another file at "tr" (ELOOP, or ENOTDIR when O_DIRECTORY is
    // checked first), or a directory refused, drops the message silently.
    if (fd < 0 && !made &&
        (fault == DirFault::kBase || fault == DirFault::kCreate ||
         (result.part == 0 && fault == DirFault::kOpen && !result.refused_entry())))
        log_dir_failure(result.check.err);
    return fd;
}

}  // namespace

extern "C" void tr_debug_msg(const char *format, ...) {
    char base_path[kDirPathSize] = {};
    // The directory itself is opened one component at a time below, from
    // TMPDIR down, so only TMPDIR's own value is built here.
    if (!trl::detail::tmpdir_path(base_path, sizeof base_path, kTmpdirLimit - 1, "")) {
        TRL_LOG("Error, can't get path.\n");
        return;
    }

    Fd dir(open_debug_dir(base_path));
    if (!dir.ok()) return;

    char file_name[12];
    int n = std::snprintf(file_name, sizeof file_name, "%d", static_cast<int>(getpid()));
    if (n < 0 || static_cast<size_t>(n) >= sizeof file_name) return;

    char message[kMessageSize] = {};
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, kMessageBound, format, ap);
    va_end(ap);

    Fd file(openat(dir.get(), file_name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode));
    if (!file.ok()) return;
    struct stat st;
    if (fstat(file.get(), &st) == 0 && st.st_size >= kSizeCap) {
        int cut = ftruncate(file.get(), 0);
        (void)cut;  // if it fails, the message is appended all the same
    }
    ssize_t written = write(file.get(), message, std::strlen(message));
    (void)written;  // a lost debug line is not worth reporting
}
