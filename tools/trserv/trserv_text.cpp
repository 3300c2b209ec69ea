/*
 * Escapes outside text by applying the shared escaper's log rules.
 */
#include "trserv_text.h"

#include "text_escape.h"

namespace trl::tools {

std::string escaped(const std::string &text) { return common::escape_text(text, common::kLogRules); }

}  // namespace trl::tools
