/*
 * Wraps the escaper's output under the JSON rules in double quotes.
 */
#include "tool_json.h"

#include "text_escape.h"

namespace trl::tools {

std::string json_string(const std::string &text) { return "\"" + common::escape_text(text, common::kJsonRules) + "\""; }

}  // namespace trl::tools
