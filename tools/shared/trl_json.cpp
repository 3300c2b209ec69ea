/*
 * Builds a quoted JSON string in one pass, copying plain ASCII and whole valid UTF-8 sequences and
 * escaping the rest.
 */
#include "trl_json.h"

#include <cstdio>

#include "trl_name_rule.h"

namespace trl::tools {
namespace {

void append_u(std::string &out, unsigned char b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", b);
    out += buf;
}

// Length of the valid UTF-8 sequence at s[i] (2 to 4), 0 when there is none.
std::size_t utf8_length(const std::string &s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    unsigned min = 0;
    unsigned cp = 0;
    if (b >= 0xc2 && b <= 0xdf) {
        n = 2, cp = b & 0x1fu, min = 0x80;
    } else if (b >= 0xe0 && b <= 0xef) {
        n = 3, cp = b & 0x0fu, min = 0x800;
    } else if (b >= 0xf0 && b <= 0xf4) {
        n = 4, cp = b & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    // Checked before the loop, so a sequence cut off by the end of the string is never read past
    // it.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3fu);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF. The bytes e2 82 ac give 0x20ac,
    // above the minimum 0x800, and pass; e0 80 80 gives 0 and fails.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return n;
}

}  // namespace

std::string json_string(const std::string &text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
        } else if (is_control_byte(b)) {
            append_u(out, b);
        } else if (b >= 0x80) {
            const std::size_t n = utf8_length(text, i);
            if (n == 0) {
                append_u(out, b);
            } else {
                out.append(text, i, n);
                i += n;
                continue;
            }
        } else {
            out += static_cast<char>(b);
        }
        ++i;
    }
    return out + "\"";
}

}  // namespace trl::tools
