// Text of trctl's answers: counts with their noun in agreement, and error
// lines that each start with the program's name.
#ifndef TRL_TOOLS_TRCTL_TEXT_H
#define TRL_TOOLS_TRCTL_TEXT_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "tool_counted.h"

namespace trl::tools {


// Every line of `text` with `prefix` before it; a last line without its
// newline gets one.
std::string prefixed(const std::string &prefix, const std::string &text);

// Says an error: writes `text` to stderr, each line starting with "trctl: ",
// and keeps it, so that under --json main prints what a failed command
// complained of as {"error": ...} on stdout as well.
void complain(const std::string &text);

// What complain() said so far, in order, without the program's name.
const std::vector<std::string> &complaints();

// Says what is not an error (a command that succeeds may warn): on stderr
// like complain(), but never part of a JSON error.
void warn(const std::string &text);

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRCTL_TEXT_H
