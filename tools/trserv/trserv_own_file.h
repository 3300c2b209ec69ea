// Owner-only files: read only when safe to trust, written whole.
#ifndef TRL_TOOLS_TRSERV_OWN_FILE_H
#define TRL_TOOLS_TRSERV_OWN_FILE_H

#include <string>

namespace trl::tools {

// The whole file, or false when it is missing (error left empty), not a
// regular file of this user with owner-only permissions, or a link.
bool read_own_file(const std::string &path, std::string &text, std::string &error);

// Temp file beside `path`, then rename: a reader sees the old file or the new
// one, never a part. With `keep_fd`, the new file stays open for appending
// and its descriptor is returned there.
bool write_file_atomically(const std::string &path, const std::string &text, std::string &error,
                           int *keep_fd = nullptr);

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRSERV_OWN_FILE_H
