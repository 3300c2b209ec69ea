// Parts of the server that stand alone: printing outside text safely, the
// log's collapse of repeated lines, and the bound-name index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trserv_bindings.h"
#include "trserv_log.h"
#include "trserv_log_budget.h"
#include "trserv_text.h"

namespace {

using trl::tools::Bindings;
using trl::tools::escaped;
using trl::tools::LineBudget;
using trl::tools::RepeatFilter;

TEST(TrservText, ControlBytesAndBackslashAreEscapedPrintableTextStays) {
    struct Case {
        std::string in;
        std::string want;
    } cases[] = {
        {"office-hours", "office-hours"},
        {"two words", "two words"},
        {"a\nb", "a\\nb"},
        {"x\r\n\tpid 1", "x\\r\\n\\tpid 1"},
        {std::string("n\0ul", 4), "n\\x00ul"},
        {"\x1b[2J", "\\x1b[2J"},
        {"del\x7f", "del\\x7f"},
        {"\xc3\xa9", "\\xc3\\xa9"},
        {"back\\nslash", "back\\\\nslash"},   // stays apart from an escaped newline
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(escaped(c.in), c.want) << c.want;
}

TEST(TrservLog, IdenticalLinesWithinASecondAreCountedNotPrinted) {
    RepeatFilter f;
    using Lines = std::vector<std::string>;
    EXPECT_EQ(f.pass("accept: Too many open files", 0), Lines{"accept: Too many open files"});
    for (int i = 1; i <= 500; ++i) EXPECT_TRUE(f.pass("accept: Too many open files", i).empty());
    // Still within the second of the last printing (at 0).
    EXPECT_TRUE(f.pass("accept: Too many open files", 999).empty());
    // A second on: one line for the 501 suppressed and this one.
    EXPECT_EQ(f.pass("accept: Too many open files", 1000), Lines{"accept: Too many open files (repeated 502 times)"});
    EXPECT_TRUE(f.pass("accept: Too many open files", 1500).empty());
    // Another text: the count of the pending one comes out first.
    EXPECT_EQ(f.pass("client #7 connected", 1600),
              (Lines{"accept: Too many open files (repeated 1 times)", "client #7 connected"}));
    // Nothing pending: a line a second later is printed as it is.
    EXPECT_EQ(f.pass("client #7 connected", 2600), Lines{"client #7 connected"});
    EXPECT_EQ(f.pass("stopping", 2601), Lines{"stopping"});
}

TEST(TrservBindings, KeepsBindingOrderEachNameOnceAndForgets) {
    Bindings b;
    EXPECT_TRUE(b.add("office"));
    EXPECT_TRUE(b.add("maint"));
    EXPECT_TRUE(b.add("night"));
    EXPECT_FALSE(b.add("office"));
    EXPECT_TRUE(b.remove("maint"));
    EXPECT_FALSE(b.remove("maint"));
    EXPECT_FALSE(b.contains("maint"));
    EXPECT_TRUE(b.add("maint"));   // bound again: now the newest
    EXPECT_TRUE(b.contains("office"));
    EXPECT_EQ(std::vector<std::string>(b.begin(), b.end()), (std::vector<std::string>{"office", "night", "maint"}));
    EXPECT_EQ(b.size(), 3u);
    // Many names: every one still found after others came and went.
    for (int i = 0; i < 5000; ++i) b.add("n" + std::to_string(i));
    for (int i = 0; i < 5000; i += 2) EXPECT_TRUE(b.remove("n" + std::to_string(i)));
    for (int i = 0; i < 5000; ++i) EXPECT_EQ(b.contains("n" + std::to_string(i)), i % 2 == 1) << i;
    EXPECT_EQ(b.size(), 3u + 2500u);
}

// Twenty lines a second, on a clock the test turns: the window's edges, the
// count of what was left out said once at the next window, and taken by
// whoever says it when the client goes.
TEST(LineBudget, TwentyLinesASecondThenTheCountOfTheRest) {
    LineBudget budget;
    uint64_t left_out = 99;
    const int64_t t0 = 5000;
    for (uint64_t i = 0; i < LineBudget::kLinesPerWindow; ++i) {
        EXPECT_TRUE(budget.take(t0 + static_cast<int64_t>(i), left_out)) << i;
        EXPECT_EQ(left_out, 0u);
    }
    EXPECT_FALSE(budget.take(t0 + 20, left_out));
    EXPECT_FALSE(budget.take(t0 + 999, left_out));   // the last moment of the window
    EXPECT_EQ(left_out, 0u);
    // The next window: its first line comes with the count of the last one.
    EXPECT_TRUE(budget.take(t0 + 1000, left_out));
    EXPECT_EQ(left_out, 2u);
    for (int i = 1; i < 20; ++i) EXPECT_TRUE(budget.take(t0 + 1000 + i, left_out));
    EXPECT_EQ(left_out, 0u);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(budget.take(t0 + 1500, left_out));
    EXPECT_EQ(budget.take_left_out(), 5u);
    EXPECT_EQ(budget.take_left_out(), 0u) << "said once";
    // A window starts at the first line after a quiet time, not on a grid.
    EXPECT_TRUE(budget.take(t0 + 7300, left_out));
    EXPECT_EQ(left_out, 0u);
    for (int i = 1; i < 20; ++i) EXPECT_TRUE(budget.take(t0 + 8299, left_out));
    EXPECT_FALSE(budget.take(t0 + 8299, left_out));
    EXPECT_TRUE(budget.take(t0 + 8300, left_out));
    EXPECT_EQ(left_out, 1u);
}

}  // namespace
