// The "did you mean" of the schedule parser's messages: the one known word
// closest to a misspelt one.
#ifndef TRL_TOOLS_SCHEDULE_SUGGEST_H
#define TRL_TOOLS_SCHEDULE_SUGGEST_H

#include <cstddef>
#include <string>
#include <vector>

namespace trl::tools {

// Edits (insert, delete, replace one letter, swap two neighbours) that turn
// `a` into `b`, letters compared without case.
std::size_t edit_distance(const std::string &a, const std::string &b);

// The word of `known` nearest to `word`: at most one edit away for a word of
// up to four letters, two for a longer one, and nearer than every other
// word. Empty when there is none or two are equally near.
std::string closest_word(const std::string &word, const std::vector<std::string> &known);

}  // namespace trl::tools

#endif  // TRL_TOOLS_SCHEDULE_SUGGEST_H
