// The tools' name rule: the copy into a message field and the control bytes
// a name may not hold.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tool_name_rule.h"

namespace {

using trl::tools::control_byte_in;
using trl::tools::fill_name_field;

// A field that held a longer name before: nothing of it may survive the copy.
TEST(NameRule, CopyClearsTheFieldAndCutsAt32) {
    const struct {
        std::string name;
        std::size_t kept;
    } cases[] = {
        {"", 0}, {"a", 1}, {std::string(31, 'b'), 31}, {std::string(32, 'c'), 32}, {std::string(33, 'd'), 32},
        {std::string(100, 'e'), 32},
    };
    for (const auto &c : cases) {
        char field[TRL_NAME_SIZE];
        std::memset(field, 0xAA, sizeof field);
        fill_name_field(field, c.name);
        EXPECT_EQ(std::string(field, c.kept), c.name.substr(0, c.kept)) << c.name.size();
        for (std::size_t i = c.kept; i < sizeof field; ++i) EXPECT_EQ(field[i], '\0') << c.name.size() << " at " << i;
    }
}

TEST(NameRule, FirstControlBytePosition) {
    const struct {
        std::string name;
        std::size_t at;
    } cases[] = {
        {"office-hours", 0},          {"", 0},
        {"a\tb", 2},                  {"\x1f", 1},
        {std::string("ab\0c", 4), 3}, {"x\x7f", 2},
        {" ~", 0},                    {"caf\xc3\xa9\x80\xff", 0},  // bytes from 0x80 up are text
        {"a\nb\x01", 2},
    };
    for (const auto &c : cases) EXPECT_EQ(control_byte_in(c.name), c.at) << c.name;
}

}  // namespace
