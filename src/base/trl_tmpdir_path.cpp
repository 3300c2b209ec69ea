#include "base/trl_tmpdir_path.h"

#include <cstdlib>
#include <cstring>

namespace trl::detail {

bool tmpdir_path(char *out, std::size_t size, std::size_t max_dir_len, const char *suffix) {
    if (size == 0) return false;
    out[0] = '\0';
    const char *dir = std::getenv("TMPDIR");
    if (dir == nullptr) return false;
    // Counting stops one past the limit: a longer value is refused whole.
    const std::size_t len = strnlen(dir, max_dir_len + 1);
    const std::size_t suffix_len = std::strlen(suffix);
    if (len > max_dir_len || len + suffix_len >= size) return false;
    std::memcpy(out, dir, len);
    std::memcpy(out + len, suffix, suffix_len + 1);
    return true;
}

}  // namespace trl::detail
