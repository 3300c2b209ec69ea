// "1 time range", "3 time ranges": a count with its noun, for the tools'
// messages and answers.
#ifndef TRL_TOOLS_SHARED_TOOL_COUNTED_H
#define TRL_TOOLS_SHARED_TOOL_COUNTED_H

#include <cstddef>
#include <string>

namespace trl::tools {

inline std::string counted(std::size_t n, const std::string &noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

}  // namespace trl::tools

#endif  // TRL_TOOLS_SHARED_TOOL_COUNTED_H
