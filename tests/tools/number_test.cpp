// The tools' reading of whole-number options: digits only, within the range
// asked for, refused at the first value past 64 bits rather than wrapped.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tool_number.h"

namespace {

using trl::tools::parse_whole_number;

TEST(WholeNumber, DigitsWithinTheRangeAreTakenAllElseIsRefused) {
    struct Case {
        const char *text;
        uint64_t min, max;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"4096", 4096, UINT64_MAX, true, 4096},
        {"4095", 4096, UINT64_MAX, false, 0},
        {"18446744073709551615", 0, UINT64_MAX, true, UINT64_MAX},
        {"18446744073709551616", 0, UINT64_MAX, false, 0},   // 2^64: would wrap to 0
        {"18446744073709551620", 0, UINT64_MAX, false, 0},
        {"99999999999999999999999", 0, UINT64_MAX, false, 0},
        {"000000000000000000000000042", 0, UINT64_MAX, true, 42},   // leading zeros are not an overflow
        {"10000", 1, 10000, true, 10000},
        {"10001", 1, 10000, false, 0},
        {"0", 1, 10000, false, 0},
        {"0", 0, 10, true, 0},
        {"", 0, 10, false, 0},
        {"-1", 0, UINT64_MAX, false, 0},
        {"+1", 0, 10, false, 0},
        {" 1", 0, 10, false, 0},
        {"1 ", 0, 10, false, 0},
        {"1x", 0, 10, false, 0},
        {"0x1", 0, 10, false, 0},
        {"1e3", 0, 10000, false, 0},
    };
    for (const Case &c : cases) {
        uint64_t value = 7;
        EXPECT_EQ(parse_whole_number(c.text, c.min, c.max, value), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(value, c.ok ? c.value : 7u) << "'" << c.text << "'";
    }
    EXPECT_EQ(trl::tools::whole_number_error("COUNT", "a number", "x", 1, 10000),
              "COUNT takes a number from 1 to 10000, not 'x'");
}

}  // namespace
