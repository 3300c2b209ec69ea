// Which directory's tr/ holds the server's sockets, for the tools: the one
// named on the command line (--dir), else $TMPDIR, else the service's
// runtime directory when it exists. The library itself reads $TMPDIR alone.
#ifndef TRL_TOOLS_SHARED_TOOL_SOCKET_DIR_H
#define TRL_TOOLS_SHARED_TOOL_SOCKET_DIR_H

#include <cstddef>
#include <string>

namespace trl::tools {

// Where the service unit runs trserv (its TMPDIR).
constexpr const char kServiceDir[] = "/run/trl";

// The longest directory a client can use: the library gives up on a TMPDIR
// of more than 87 characters (its socket path must fit in sun_path).
constexpr std::size_t kMaxTmpdirLen = 87;

enum class DirSource { kNone, kOption, kTmpdir, kService };

struct SocketDir {
    std::string path;   // empty with kNone
    DirSource source = DirSource::kNone;
};

// `option` is --dir's value (nullptr when not given), `tmpdir` the value of
// TMPDIR (nullptr or empty when unset), `service_dir` the directory taken
// when it is a directory and neither is given.
SocketDir choose_socket_dir(const char *option, const char *tmpdir, const char *service_dir = kServiceDir);

// Where the directory came from, for messages: "--dir", "TMPDIR", or
// "the service's directory (TMPDIR unset)".
std::string dir_source_text(DirSource source);

// What to do when no directory was found, in one sentence.
std::string no_dir_text();

}  // namespace trl::tools

#endif  // TRL_TOOLS_SHARED_TOOL_SOCKET_DIR_H
