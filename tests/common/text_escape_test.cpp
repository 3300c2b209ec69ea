#include <gtest/gtest.h>

#include <string>

#include "text_escape.h"

namespace {

namespace cm = trl::common;


struct Case {
    std::string in, json, log, terminal;
};

// One row per rule the three kinds of output disagree on.
const Case kCases[] = {
    {"plain", "plain", "plain", "plain"},
    {"a\"b\\c", "a\\\"b\\\\c", "a\"b\\\\c", "a\"b\\c"},
    {"\n\r\t", "\\u000a\\u000d\\u0009", "\\n\\r\\t", "\\x0a\t"},
    {std::string("\0\x1f\x7f", 3), "\\u0000\\u001f\\u007f", "\\x00\\x1f\\x7f", "\\x00\\x1f\\x7f"},
    // é, € and an emoji: valid UTF-8 of 2, 3 and 4 bytes.
    {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
     "\\xc3\\xa9\\xe2\\x82\\xac\\xf0\\x9f\\x98\\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
    // Not UTF-8: a lone continuation byte, an overlong form, a cut sequence,
    // a surrogate, a code point past U+10FFFF.
    {"\x80", "\\u0080", "\\x80", "\x80"},
    {"\xc0\xaf", "\\u00c0\\u00af", "\\xc0\\xaf", "\xc0\xaf"},
    {"\xe2\x82", "\\u00e2\\u0082", "\\xe2\\x82", "\xe2\x82"},
    {"\xed\xa0\x80", "\\u00ed\\u00a0\\u0080", "\\xed\\xa0\\x80", "\xed\xa0\x80"},
    {"\xf4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080", "\\xf4\\x90\\x80\\x80", "\xf4\x90\x80\x80"},
    // A valid sequence right after a refused one is still kept.
    {"\xff\xc3\xa9x", "\\u00ff\xc3\xa9x", "\\xff\\xc3\\xa9x", "\xff\xc3\xa9x"},
    {"", "", "", ""},
};

TEST(TextEscapeTest, EachKindOfOutputKeepsItsOwnRules) {
    for (const Case &c : kCases) {
        EXPECT_EQ(cm::escape_text(c.in, cm::kJsonRules), c.json) << c.in;
        EXPECT_EQ(cm::escape_text(c.in, cm::kLogRules), c.log) << c.in;
        EXPECT_EQ(cm::escape_text(c.in, cm::kTerminalRules), c.terminal) << c.in;
    }
}

}  // namespace
