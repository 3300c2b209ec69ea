// One escaper for text from outside (names, log lines, file contents) put
// into a log, a terminal or a JSON string: the rules the three kinds share,
// with what differs between them as parameters.
#ifndef TRL_COMMON_TEXT_ESCAPE_H
#define TRL_COMMON_TEXT_ESCAPE_H

#include <cstddef>
#include <string>
#include <string_view>

namespace trl::common {

struct EscapeRules {
    enum class High { kKeep, kHex, kUtf8 };  // bytes 0x80..0xff: as they are, escaped, valid UTF-8 kept
    const char *hex_prefix;                  // before the two hex digits of an escaped byte
    const char *before_itself;               // bytes written after a backslash ("\\\"": \ and ")
    bool named_controls;                     // \n, \r and \t by name
    bool keep_tab;                           // a tab as it is
    bool drop_cr;                            // a carriage return left out
    High high;
};

// JSON string contents: \" and \\, control bytes as \u00xx, valid UTF-8 kept.
constexpr EscapeRules kJsonRules{"\\u00", "\\\"", false, false, false, EscapeRules::High::kUtf8};
// A log line: \\, \n \r \t, every other byte outside printable ASCII as \xhh.
constexpr EscapeRules kLogRules{"\\x", "\\", true, false, false, EscapeRules::High::kHex};
// A terminal line: carriage returns dropped, tabs and bytes from 0x80 kept,
// the other control bytes as \xhh.
constexpr EscapeRules kTerminalRules{"\\x", "", false, true, true, EscapeRules::High::kKeep};

// Length of the valid UTF-8 sequence at s[i] (2 to 4), 0 when there is none.
inline std::size_t utf8_length(const std::string &s, std::size_t i) {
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
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3fu);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return n;
}

inline std::string escape_text(const std::string &text, const EscapeRules &rules) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    const auto hex = [&](unsigned char b) {
        out += rules.hex_prefix;
        out += kHex[b >> 4];
        out += kHex[b & 0xf];
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == '\r' && rules.drop_cr) continue;
        if (std::string_view(rules.before_itself).find(static_cast<char>(b)) != std::string_view::npos) {
            out += '\\';
            out += static_cast<char>(b);
        } else if (rules.named_controls && (b == '\n' || b == '\r' || b == '\t')) {
            out += '\\';
            out += b == '\n' ? 'n' : b == '\r' ? 'r' : 't';
        } else if (b == '\t' && rules.keep_tab) {
            out += static_cast<char>(b);
        } else if (b < 0x20 || b == 0x7f) {
            hex(b);
        } else if (b < 0x80 || rules.high == EscapeRules::High::kKeep) {
            out += static_cast<char>(b);
        } else if (rules.high == EscapeRules::High::kHex) {
            hex(b);
        } else if (const std::size_t n = utf8_length(text, i); n != 0) {
            out.append(text, i, n);
            i += n - 1;
        } else {
            hex(b);
        }
    }
    return out;
}

}  // namespace trl::common

#endif  // TRL_COMMON_TEXT_ESCAPE_H
