/*
 * Checks that next_seq returns the following number and stores it in its argument, with UINT32_MAX
 * followed by 1, never 0.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "frame_seq.h"

namespace {

TEST(FrameSeqTest, CountsUpSkipsZeroAndWrapsToOne) {
    struct Case {
        uint32_t last, next;
    } cases[] = {{0, 1}, {1, 2}, {UINT32_MAX - 1, UINT32_MAX}, {UINT32_MAX, 1}};
    for (const Case &c : cases) {
        uint32_t last = c.last;
        EXPECT_EQ(trl::common::next_seq(last), c.next) << c.last;
        EXPECT_EQ(last, c.next) << "the connection's number advances too";
    }
}

}  // namespace
