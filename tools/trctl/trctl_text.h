// Text of trctl's answers: counts with their noun in agreement, and error
// lines that each start with the program's name.
#ifndef TRL_TOOLS_TRCTL_TEXT_H
#define TRL_TOOLS_TRCTL_TEXT_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace trl::tools {

// "1 time range", "2 time ranges", "0 time ranges".
std::string counted(std::size_t n, const std::string &noun);

// Every line of `text` with `prefix` before it; a last line without its
// newline gets one.
std::string prefixed(const std::string &prefix, const std::string &text);

// Writes `text` to stderr, each line starting with "trctl: ".
void complain(const std::string &text);

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRCTL_TEXT_H
