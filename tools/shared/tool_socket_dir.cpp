/*
 * Picks one directory by fixed precedence and supplies the wording that tells a user where it came
 * from or how to name one.
 */
#include "tool_socket_dir.h"

#include <sys/stat.h>

namespace trl::tools {

SocketDir choose_socket_dir(const char *option, const char *tmpdir, const char *service_dir) {
    // A given option wins even when empty, whereas an empty TMPDIR counts as unset.
    if (option != nullptr) return {option, DirSource::kOption};
    if (tmpdir != nullptr && *tmpdir != '\0') return {tmpdir, DirSource::kTmpdir};
    struct stat st {};
    // Only this last choice is checked on disk; the first two are returned as given.
    if (service_dir != nullptr && stat(service_dir, &st) == 0 && S_ISDIR(st.st_mode)) {
        return {service_dir, DirSource::kService};
    }
    return {};
}

std::string dir_source_text(DirSource source) {
    switch (source) {
    case DirSource::kNone: return "nothing";
    case DirSource::kOption: return "--dir";
    case DirSource::kTmpdir: return "TMPDIR";
    case DirSource::kService: return std::string("the service's directory, TMPDIR being unset");
    }
    return "";
}

std::string no_dir_text() {
    return std::string("TMPDIR is not set and ") + kServiceDir +
           " (where the service runs trserv) does not exist: name the server's directory with --dir DIR or TMPDIR";
}

}  // namespace trl::tools
