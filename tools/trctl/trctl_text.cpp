/*
 * Puts the program's name before each line written to stderr; errors, unlike warnings, are also
 * stored in one list for the whole process.
 */
#include "trctl_text.h"

namespace trl::tools {

std::string prefixed(const std::string &prefix, const std::string &text) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out += prefix;
        out.append(text, at, end - at);
        out += '\n';
        // Stepping past the newline ends the loop after a final one: "a\n" gives one prefixed
        // line, "a\n\nb" gives three, and empty text none.
        at = end + 1;
    }
    return out;
}

namespace {
std::vector<std::string> &said() {
    static std::vector<std::string> list;
    return list;
}
}  // namespace

void complain(const std::string &text) {
    said().push_back(!text.empty() && text.back() == '\n' ? text.substr(0, text.size() - 1) : text);
    std::fputs(prefixed("trctl: ", text).c_str(), stderr);
}

const std::vector<std::string> &complaints() { return said(); }

void warn(const std::string &text) { std::fputs(prefixed("trctl: ", text).c_str(), stderr); }

}  // namespace trl::tools
