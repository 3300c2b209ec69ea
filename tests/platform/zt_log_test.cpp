// The host log stand-in hands every line whole to its receiver, however
// long, final newline included, with the caller's routing values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zt_log.h"

namespace {

// Tests format lines through printk_syslog_ext and inspect what the registered sink was handed.
// The fixture registers Received::sink with the address of its own got_ as context, which is how
// the static function finds the object to fill. Texts accumulate, one entry per delivery, so their
// count reveals a line that was split or lost, while level, option, module and tag keep just the
// latest values.
struct Received {
    std::vector<std::string> texts;
    int level = -1, option = -1;
    std::string module, tag;
    static void sink(void *ctx, int level, const char *module, const char *tag, int option, const char *text) {
        auto *self = static_cast<Received *>(ctx);
        self->texts.emplace_back(text);
        self->level = level;
        self->option = option;
        self->module = module;
        self->tag = tag;
    }
};

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { zt_log_set_sink(&Received::sink, &got_); }
    // The registered context points into this fixture, so it must be withdrawn before got_ is
    // destroyed.
    void TearDown() override { zt_log_set_sink(nullptr, nullptr); }
    Received got_;
};

// Lengths around the stand-in's own buffer of 2048 bytes and far beyond it.
TEST_F(LogTest, LinesOfAnyLengthArriveWhole) {
    // The newline adds one character: 2046 makes 2047, which with the terminating NUL just fills
    // 2048 bytes, and 2047 is the first length that no longer fits.
    for (std::size_t body : {0u, 1u, 2046u, 2047u, 2048u, 2049u, 5000u, 100000u}) {
        got_.texts.clear();
        const std::string text(body, 'x');
        printk_syslog_ext(7, "UNKNOW_MODULE", "DEBUG", 2, "%s\n", text.c_str());
        ASSERT_EQ(got_.texts.size(), 1u) << body;
        EXPECT_EQ(got_.texts[0].size(), body + 1) << body;
        EXPECT_EQ(got_.texts[0], text + "\n") << body;
    }
}

TEST_F(LogTest, LongLineKeepsEveryArgumentAndTheRoutingValues) {
    const std::string name(3000, 'n');
    printk_syslog_ext(7, "UNKNOW_MODULE", "DEBUG", 2, "[TRL]:Time range %s exists(%d), updating.\n", name.c_str(),
                      499);
    ASSERT_EQ(got_.texts.size(), 1u);
    EXPECT_EQ(got_.texts[0], "[TRL]:Time range " + name + " exists(499), updating.\n");
    EXPECT_EQ(got_.level, 7);
    EXPECT_EQ(got_.module, "UNKNOW_MODULE");
    EXPECT_EQ(got_.tag, "DEBUG");
    EXPECT_EQ(got_.option, 2);
}

TEST_F(LogTest, NullFormatGivesAnEmptyLine) {
    printk_syslog_ext(7, "UNKNOW_MODULE", "DEBUG", 2, nullptr);
    ASSERT_EQ(got_.texts.size(), 1u);
    EXPECT_EQ(got_.texts[0], "");
}

}  // namespace
