// Text that came from outside (client names, bound names, operator lines)
// made safe to print on one line of the log or of a control answer.
#ifndef TRL_TOOLS_TRSERV_TEXT_H
#define TRL_TOOLS_TRSERV_TEXT_H

#include <string>

namespace trl::tools {

// Printable ASCII stays as it is; a backslash becomes "\\", tab, newline and
// carriage return "\t", "\n", "\r", and every other byte "\xHH". The result
// never holds a control byte, so it cannot start a forged line.
std::string escaped(const std::string &text);

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRSERV_TEXT_H
