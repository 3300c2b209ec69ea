// JSON text for the tools' --json answers: strings quoted and escaped so that
// any byte a name may hold comes out as valid JSON on one line.
#ifndef TRL_TOOLS_SHARED_JSON_H
#define TRL_TOOLS_SHARED_JSON_H

#include <string>

namespace trl::tools {

// `text` as a JSON string with its quotes. Quote and backslash are escaped,
// every byte below 0x20 and 0x7f become \u00XX, and a byte of 0x80 or above
// that is not part of valid UTF-8 becomes \u00XX as well (its Latin-1 reading)
// so that the document stays valid UTF-8.
std::string json_string(const std::string &text);

}  // namespace trl::tools

#endif  // TRL_TOOLS_SHARED_JSON_H
