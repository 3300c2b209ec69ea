// Running the tools' real binaries from a test: a command line's exit
// status, output and its lines, trctl with a prefix that acts as another
// user, and a uid no account has for that.
#ifndef TRL_TESTS_TOOLS_TOOL_RUN_H
#define TRL_TESTS_TOOLS_TOOL_RUN_H

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace trl::test {

struct ToolRun {
    int status = -1;
    std::string output;   // stdout and stderr
};

// Runs a shell command line, killed after 20 seconds (status 124) should
// it block, and keeps what it wrote to the pipe.
inline ToolRun run_for_output(const std::string &cmd) {
    ToolRun r;
    FILE *p = popen(("timeout 20 " + cmd).c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// A run whose standard output and standard error are kept apart.
struct SplitRun {
    int status = -1;
    std::string out, err;
};

// The whole of a file, "" when it cannot be read.
inline std::string file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a shell command line, killed after 20 seconds (status 124), with
// `input` as its standard input; its two outputs pass through files in `dir`.
inline SplitRun run_split(const std::string &dir, const std::string &cmd, const std::string &input = "") {
    const std::string in = dir + "/run.in", out = dir + "/run.out", err = dir + "/run.err";
    std::ofstream(in, std::ios::binary | std::ios::trunc) << input;
    const int st = std::system(("timeout 20 " + cmd + " <" + in + " >" + out + " 2>" + err).c_str());
    SplitRun r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = file_text(out);
    r.err = file_text(err);
    return r;
}

#ifdef TRCTL_PATH
// `prefix` runs it through another command (setpriv, to act as another user).
inline ToolRun trctl(const std::string &args, const std::string &prefix = "") {
    return run_for_output(prefix + std::string(TRCTL_PATH) + " " + args + " 2>&1");
}
#endif

// The lines of `text`, without their newlines.
inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A uid no account has, to act as another user.
inline uid_t unused_uid() {
    for (uid_t u = 40000; u < 60000; ++u) {
        if (getpwuid(u) == nullptr && getgrgid(u) == nullptr) return u;
    }
    return 0;
}

}  // namespace trl::test

#endif  // TRL_TESTS_TOOLS_TOOL_RUN_H
