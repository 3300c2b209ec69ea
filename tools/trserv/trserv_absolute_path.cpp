/*
 * Joins a relative path to the working directory as text, part by part, without checking that the
 * file exists.
 */
#include "trserv_absolute_path.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace trl::tools {

bool absolute_path(const std::string &path, std::string &out, std::string &error) {
    if (!path.empty() && path[0] == '/') {
        out = path;
        return true;
    }
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        error = path + ": cannot make the path absolute: " + std::strerror(errno);
        return false;
    }
    out = cwd;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(at, end - at);
        // Doubled or trailing slashes give empty parts: under /srv, "./a//b/" becomes /srv/a/b,
        // and an empty path /srv.
        if (!part.empty() && part != ".") {
            // Only the root already ends in a slash.
            if (out.back() != '/') out += '/';
            out += part;
        }
        at = end + 1;
    }
    return true;
}

}  // namespace trl::tools
