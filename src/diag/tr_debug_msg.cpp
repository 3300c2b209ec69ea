// The per-process debug file: a few client faults are appended, whatever the
// debug switches say, to $TMPDIR/tr/debug/<pid>, which is emptied when it has
// grown past 1 MiB. Everything is built in storage of the call; the only
// state kept is whether the debug directory has been made.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/trl_log.h"
#include "trl.h"

namespace {

constexpr size_t kDirPathSize = 100;
constexpr const char kDirSuffix[] = "/tr/debug";
constexpr size_t kDirSuffixLen = sizeof kDirSuffix - 1;
// A TMPDIR of this many characters or more leaves no room for the suffix.
constexpr size_t kTmpdirLimit = kDirPathSize - 1 - kDirSuffixLen;
static_assert(kTmpdirLimit == 90, "the longest accepted TMPDIR has 89 characters");
// Directory path, "/" and up to 10 digits of a process id, NUL.
constexpr size_t kFilePathSize = kDirPathSize + 1 + 10 + 1;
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

bool make_debug_dir(const char *dir_path) {
    if (g_debug_dir_ready.load(std::memory_order_acquire)) return true;
    if (mkdir(dir_path, kDirMode) != 0 && errno != EEXIST) {
        int err = errno;
        char buf[128];
        TRL_LOG("Failed to create directory\"tr/debug\", %s(%d)\n", error_text(strerror_r(err, buf, sizeof buf), buf),
                err);
        return false;
    }
    g_debug_dir_ready.store(true, std::memory_order_release);
    return true;
}

}  // namespace

extern "C" void tr_debug_msg(const char *format, ...) {
    char dir_path[kDirPathSize] = {};
    const char *tmpdir = std::getenv("TMPDIR");
    if (tmpdir == nullptr) {
        TRL_LOG("Error, can't get path.\n");
        return;
    }
    size_t len = strnlen(tmpdir, kDirPathSize - 1);
    if (len >= kTmpdirLimit) {
        TRL_LOG("Error, can't get path.\n");
        return;
    }
    std::memcpy(dir_path, tmpdir, len);
    std::memcpy(dir_path + len, kDirSuffix, kDirSuffixLen + 1);

    if (!make_debug_dir(dir_path)) return;

    char file_path[kFilePathSize];
    int n = std::snprintf(file_path, sizeof file_path, "%s/%d", dir_path, static_cast<int>(getpid()));
    if (n < 0 || static_cast<size_t>(n) >= sizeof file_path) return;

    char message[kMessageSize] = {};
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, kMessageBound, format, ap);
    va_end(ap);

    int fd = open(file_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size >= kSizeCap) {
        int cut = ftruncate(fd, 0);
        (void)cut;  // if it fails, the message is appended all the same
    }
    ssize_t written = write(fd, message, std::strlen(message));
    (void)written;  // a lost debug line is not worth reporting
    close(fd);
}
