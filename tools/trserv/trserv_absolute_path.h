// The schedule file's path made absolute once at start, so that what the
// server reports (ranges, reload, the log, "file" in JSON) names the file
// from any working directory and a reload reads the same file.
#ifndef TRL_TOOLS_TRSERV_ABSOLUTE_PATH_H
#define TRL_TOOLS_TRSERV_ABSOLUTE_PATH_H

#include <string>

namespace trl::tools {

// `path` as it stands when absolute, else the working directory joined
// with it, "./" parts and doubled slashes left out (links and ".." are kept:
// the file is the one the relative path named). False with `error` when the
// working directory cannot be read.
bool absolute_path(const std::string &path, std::string &out, std::string &error);

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRSERV_ABSOLUTE_PATH_H
