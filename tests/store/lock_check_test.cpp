// Debug checks of the store's contracts: the library's own calls of the
// store run under the library lock, resend_count stays the number of
// flagged entries, and no counter goes below 0. Release builds carry none
// of these checks, so the cases skip there, except in a build configured
// with TRL_REQUIRE_ASSERTIONS (the ASan stage), where they fail.
#include <gtest/gtest.h>

#include <thread>

#include "support/store_fixture.h"
#include "base/trl_alloc.h"
#include "base/trl_lock.h"
#include "store/trl_store.h"

namespace {

using namespace trl::test;
namespace under_lock = trl::detail::under_lock;
using trl::detail::LibraryLock;

class LockCheckTest : public StoreTest {
protected:
    void SetUp() override {
#if defined(NDEBUG) && defined(TRL_REQUIRE_ASSERTIONS)
        FAIL() << "this build must check the contracts, but NDEBUG is defined";
#elif defined(NDEBUG)
        GTEST_SKIP() << "the contract checks exist in debug builds only (NDEBUG is defined)";
#else
        ::testing::FLAGS_gtest_death_test_style = "threadsafe";
        StoreTest::SetUp();
#endif
    }
    void TearDown() override {
#ifndef NDEBUG
        StoreTest::TearDown();
#endif
    }
    const trl_mibtime s_ = mibtime(2020, 1, 1, 0, 0), e_ = mibtime(2030, 1, 1, 0, 0);
};

#ifndef NDEBUG

TEST_F(LockCheckTest, DepthFollowsEveryHoldOfThisThread) {
    EXPECT_FALSE(trl::detail::library_lock_held());
    {
        LibraryLock outer;
        EXPECT_TRUE(trl::detail::library_lock_held());
        {
            LibraryLock inner;  // the lock is recursive
            EXPECT_TRUE(trl::detail::library_lock_held());
        }
        EXPECT_TRUE(trl::detail::library_lock_held());
        // Another thread does not hold it, even while this one does.
        bool other_holds = true;
        std::thread([&] { other_holds = trl::detail::library_lock_held(); }).join();
        EXPECT_FALSE(other_holds);
    }
    EXPECT_FALSE(trl::detail::library_lock_held());
}

// The library's own entries refuse to run without the lock, each of them.
TEST_F(LockCheckTest, InternalEntriesAssertTheLock) {
    trl_period req = period_req(TRL_PERIOD_DAYS, 1, 7, tod(8, 0), tod(9, 0));
    trl_mibtime start = tod(8, 0);
    const char *why = "library lock must be held";
    EXPECT_DEATH(under_lock::create_time_range("r", &s_, &e_), why);
    EXPECT_DEATH(under_lock::del_time_range("r"), why);
    EXPECT_DEATH(under_lock::create_period("r", &req, nullptr), why);
    EXPECT_DEATH(under_lock::del_period("r", 0, 1, 1, 7, &start, &req.end), why);
    EXPECT_DEATH(under_lock::lookup_apply_info("r"), why);
    EXPECT_DEATH(under_lock::add_apply_info("r"), why);
    EXPECT_DEATH(under_lock::apply_info_walk_through([](trl_apply_info *, void *) { return 0; }, nullptr), why);
    {
        LibraryLock held;
        trl_apply_info *e = under_lock::add_apply_info("r");
        ASSERT_NE(e, nullptr);
        EXPECT_DEATH(std::thread([e] { under_lock::mark_resend(e); }).join(), why);
        EXPECT_DEATH(std::thread([e] { under_lock::del_apply_info(e); }).join(), why);
    }

    // With the lock held they do their work.
    LibraryLock held;
    EXPECT_EQ(under_lock::create_time_range("r", &s_, &e_), TRL_OK);
    EXPECT_NE(under_lock::create_period("r", &req, nullptr), nullptr);
    EXPECT_EQ(under_lock::del_period("r", 0, TRL_PERIOD_DAYS, 1, 7, &start, &req.end), TRL_OK);
    EXPECT_EQ(under_lock::del_time_range("r"), TRL_OK);
    trl_apply_info *e = under_lock::lookup_apply_info("r");
    ASSERT_NE(e, nullptr);
    under_lock::del_apply_info(e);
    EXPECT_EQ(under_lock::lookup_apply_info("r"), nullptr);
}

// An application may call the exported functions without the lock.
TEST_F(LockCheckTest, ExportedFunctionsDoNotAssert) {
    ASSERT_FALSE(trl::detail::library_lock_held());
    EXPECT_EQ(trl_create_time_range("r", &s_, &e_), TRL_OK);
    trl_period req = period_req(TRL_PERIOD_DAYS, 1, 7, tod(8, 0), tod(9, 0));
    EXPECT_NE(trl_create_period("r", &req, nullptr), nullptr);
    EXPECT_NE(trl_lookup_time_range("r"), nullptr);
    EXPECT_EQ(trl_del_time_range("r"), TRL_OK);
    trl_apply_info *e = trl_add_apply_info("r", &g_trl_top.apply_list);
    ASSERT_NE(e, nullptr);
    trl_del_apply_info(e);
}

TEST_F(LockCheckTest, ResendCountFollowsTheFlags) {
    LibraryLock held;
    g_trl_top.resend_count = 0;
    trl_apply_info *a = under_lock::add_apply_info("a");
    trl_apply_info *b = under_lock::add_apply_info("b");
    under_lock::mark_resend(a);
    under_lock::mark_resend(a);  // flagged already: counted once
    EXPECT_EQ(g_trl_top.resend_count, 1u);
    under_lock::mark_resend(b);
    EXPECT_EQ(g_trl_top.resend_count, 2u);
    under_lock::resend_sent(a);
    under_lock::resend_sent(a);
    EXPECT_EQ(g_trl_top.resend_count, 1u);
    under_lock::del_apply_info(b);  // takes its pending resend with it
    EXPECT_EQ(g_trl_top.resend_count, 0u);
    EXPECT_EQ(a->need_resend, 0);

    // A flag set behind the counter's back is caught at the next change.
    a->need_resend = 1;
    trl_apply_info *c = under_lock::add_apply_info("c");
    EXPECT_DEATH(under_lock::mark_resend(c), "resend_count must equal the flagged entries");
    EXPECT_DEATH(under_lock::del_apply_info(c), "resend_count must equal the flagged entries");
    a->need_resend = 0;
}

TEST_F(LockCheckTest, CounterNeverGoesBelowZero) {
    // A period the store never counted, freed through the store.
    auto *stray = static_cast<trl_period *>(trl::detail::alloc_zeroed(sizeof(trl_period)));
    ASSERT_NE(stray, nullptr);
    ASSERT_EQ(g_trl_top.mem_count[TRL_MTYPE_PERIOD], 0u);
    EXPECT_DEATH(trl_del_period_chain(stray), "a counter went below 0");
    trl::detail::release(stray);
}

#else

TEST_F(LockCheckTest, ChecksNeedADebugBuild) {}

#endif  // NDEBUG

}  // namespace
