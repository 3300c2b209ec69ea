// Paths under $TMPDIR: the server socket and the debug directory are both
// built here. Each caller states its own limit on the TMPDIR part, since the
// two paths are bounded differently.
#ifndef TRL_BASE_TRL_TMPDIR_PATH_H
#define TRL_BASE_TRL_TMPDIR_PATH_H

#include <cstddef>

namespace trl::detail {

// Writes the value of TMPDIR followed by `suffix` into `out` (`size` bytes,
// always NUL-terminated). False, with `out` left empty, when TMPDIR is unset,
// longer than `max_dir_len` characters, or the whole path does not fit.
bool tmpdir_path(char *out, std::size_t size, std::size_t max_dir_len, const char *suffix);

}  // namespace trl::detail

#endif  // TRL_BASE_TRL_TMPDIR_PATH_H
