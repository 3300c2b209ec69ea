// The public header from C++17: layouts agree with the C99 view, and the
// 8-byte date-time may lie at any byte address.
#include "trl.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

extern "C" {
// Compares the record layouts as two languages see them: these functions return sizes and an
// offset computed in a C99 translation unit, and the first test holds them against the same
// expressions evaluated here. Facts that need only the C++ view are mostly static assertions, so a
// break there stops the build instead of failing a test.
size_t trl_c_sizeof_time_range(void);
size_t trl_c_sizeof_period(void);
size_t trl_c_sizeof_top(void);
size_t trl_c_sizeof_handler(void);
size_t trl_c_sizeof_client(void);
size_t trl_c_offsetof_period_count(void);
}

static_assert(sizeof(trl_mibtime) == 8 && alignof(trl_mibtime) == 1, "date-time is 8 unaligned bytes");
static_assert(std::is_standard_layout_v<trl_time_range> && std::is_trivial_v<trl_time_range>);
static_assert(offsetof(trl_time_range, start) == TRL_NAME_SIZE, "start follows the 33-byte name");
// With the 33-byte name this is 33 + 8 = 41, an odd offset that works only because the date-time
// has alignment 1.
static_assert(offsetof(trl_time_range, end) == TRL_NAME_SIZE + 8);
static_assert(offsetof(tr_time_range_msg, name) == 4, "leading word is not on the wire");
static_assert(offsetof(tr_client_info_msg, pid) == 4 + TRL_CLIENT_NAME_SIZE);

TEST(PublicHeader, CAndCxxAgreeOnLayouts) {
    EXPECT_EQ(trl_c_sizeof_time_range(), sizeof(trl_time_range));
    EXPECT_EQ(trl_c_sizeof_period(), sizeof(trl_period));
    EXPECT_EQ(trl_c_sizeof_top(), sizeof(trl_top));
    EXPECT_EQ(trl_c_sizeof_handler(), sizeof(tr_client_handler));
    EXPECT_EQ(trl_c_sizeof_client(), sizeof(tr_client));
    EXPECT_EQ(trl_c_offsetof_period_count(), offsetof(trl_time_range, period_count));
}

TEST(PublicHeader, FieldOrderOfTheStateRecord) {
    // The less-than checks fix order only and allow other members between; detail_debug alone is
    // pinned, to the byte after msg_debug.
    EXPECT_LT(offsetof(trl_top, client), offsetof(trl_top, info));
    EXPECT_LT(offsetof(trl_top, info), offsetof(trl_top, apply_list));
    EXPECT_LT(offsetof(trl_top, apply_list), offsetof(trl_top, msg_debug));
    EXPECT_EQ(offsetof(trl_top, detail_debug), offsetof(trl_top, msg_debug) + 1);
    EXPECT_LT(offsetof(trl_top, lock), offsetof(trl_top, mem_count));
    EXPECT_LT(offsetof(trl_top, mem_count), offsetof(trl_top, resend_count));
}
