// The pool of freed period records: bounded, emptied by the table's reset,
// every take an allocation attempt the failure seam can refuse, and a store
// that answers and counts the same whether its records come from the pool or
// from the allocator.
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "store/trl_period_pool.h"
#include "support/store_fixture.h"

namespace trl::test {
namespace {

using trl::detail::kPeriodPoolMax;
using trl::detail::period_block_give;
using trl::detail::period_block_take;
using trl::detail::period_pool_empty;
using trl::detail::period_pool_size;

// clear_lines and lines are made public because reload_once is a free function and calls them on
// the fixture it is handed. The pool outlives a single test, so SetUp insists on an empty one and
// TearDown empties it again; the exact sizes checked below rely on that start.
class PeriodPoolTest : public StoreTest {
public:
    using StoreTest::clear_lines;
    using StoreTest::lines;

protected:
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_EQ(period_pool_size(), 0) << "the table's reset leaves the pool empty";
    }
    void TearDown() override {
        period_pool_empty();
        StoreTest::TearDown();
    }
};

// Compares the whole record as bytes, so a leftover in any field, the list link included, makes it
// false. p must not be null.
bool all_zero(const trl_period *p) {
    const trl_period zero{};
    return std::memcmp(p, &zero, sizeof zero) == 0;
}

// Fills the block with 0xab so that a later all_zero check proves the pool cleared it, not that it
// happened to be clean. Returns null when the take is refused.
trl_period *dirty_block() {
    trl_period *p = period_block_take();
    if (p != nullptr) std::memset(p, 0xab, sizeof *p);
    return p;
}

// Gives n blocks to the pool, all taken before the first is given.
void keep_blocks(int n) {
    std::vector<trl_period *> blocks;
    // Giving each block back before taking the next would hand the same one out again, and the
    // pool would end with one block instead of n.
    for (int i = 0; i < n; ++i) blocks.push_back(dirty_block());
    for (trl_period *p : blocks) period_block_give(p);
}

TEST_F(PeriodPoolTest, AnEmptyPoolHandsOutZeroedBlocksOfTheAllocator) {
    trl_period *p = period_block_take();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(all_zero(p));
    // The size stays at 0 because this block came from the allocator; it joins the pool only when
    // given back.
    EXPECT_EQ(period_pool_size(), 0);
    period_block_give(p);
    EXPECT_EQ(period_pool_size(), 1);
}

TEST_F(PeriodPoolTest, AKeptBlockComesBackZeroedLastInFirstOut) {
    trl_period *a = dirty_block(), *b = dirty_block();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    period_block_give(a);
    period_block_give(b);
    ASSERT_EQ(period_pool_size(), 2);
    trl_period *first = period_block_take();
    trl_period *second = period_block_take();
    EXPECT_EQ(first, b);
    EXPECT_EQ(second, a);
    EXPECT_TRUE(all_zero(first));
    EXPECT_TRUE(all_zero(second));
    EXPECT_EQ(period_pool_size(), 0);
    period_block_give(first);
    period_block_give(second);
    // Giving null is ignored: the size stays 2, not 3.
    period_block_give(nullptr);
    EXPECT_EQ(period_pool_size(), 2);
}

TEST_F(PeriodPoolTest, AFullPoolFreesWhatItCannotKeep) {
    std::vector<trl_period *> blocks;
    // All blocks are held at once, three more than the pool can keep, so the gives below must
    // overflow it.
    for (int i = 0; i < kPeriodPoolMax + 3; ++i) {
        blocks.push_back(dirty_block());
        ASSERT_NE(blocks.back(), nullptr);
    }
    for (int i = 0; i < kPeriodPoolMax + 3; ++i) {
        period_block_give(blocks[i]);
        // The size climbs by one per give, reaches the maximum at i = kPeriodPoolMax - 1 and stays
        // there for the last three.
        EXPECT_EQ(period_pool_size(), std::min(i + 1, kPeriodPoolMax));
    }
    // The kept ones are the first given, newest first; the last three were
    // freed (a leak check catches them otherwise).
    for (int i = kPeriodPoolMax - 1; i >= 0; --i) EXPECT_EQ(period_block_take(), blocks[i]) << i;
    EXPECT_EQ(period_pool_size(), 0);
    // Only the kept blocks go back; the last three pointers are dangling by now and must not be
    // given or read again.
    for (int i = 0; i < kPeriodPoolMax; ++i) period_block_give(blocks[i]);
}

TEST_F(PeriodPoolTest, TheTablesResetReturnsEveryKeptBlock) {
    keep_blocks(5);
    ASSERT_EQ(period_pool_size(), 5);
    trl_time_range_init();
    EXPECT_EQ(period_pool_size(), 0);
}

TEST_F(PeriodPoolTest, ATakeIsOneAllocationAttemptAndCanFailWithBlocksKept) {
    keep_blocks(2);
    // The call counter is cumulative, so the test compares differences from this value.
    const unsigned long calls = trl::detail::alloc_calls();
    // Refuses the next attempt only: the first take below returns null, the second succeeds.
    trl::detail::alloc_fail_nth(1);
    EXPECT_EQ(period_block_take(), nullptr);
    EXPECT_EQ(trl::detail::alloc_calls() - calls, 1u);
    EXPECT_EQ(period_pool_size(), 2) << "a refused take keeps the pool as it was";
    trl_period *p = period_block_take();
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(trl::detail::alloc_calls() - calls, 2u);
    period_block_give(p);
}

// A range's 100 periods, deleted one by one and created again, as a reload
// does: what the store holds and counts without the observable pointers.
struct Reloaded {
    std::vector<std::tuple<uint64_t, uint32_t, uint32_t, uint32_t, std::array<uint8_t, 8>, std::array<uint8_t, 8>>>
        periods;
    std::array<uint32_t, TRL_MTYPE_COUNT> mem_count{};
    // Addresses only, compared as sets because reuse may change their order; the deleted ones are
    // never dereferenced.
    std::set<const trl_period *> deleted, created;
    std::vector<std::string> log;
};

// Gives distinct contents for k from 0 to 99, ten starts per hour, five minutes apart. For k = 23
// the mask is 0x7f without bit 2, the start 2:15 and the end 2:18.
trl_period nth_period(int k) {
    return period_req(TRL_PERIOD_DAYS, 0x7fu & ~(1u << (k % 7)), 7, tod(k / 10, k % 10 * 5),
                      tod(k / 10, k % 10 * 5 + 3));
}

// Fills a range, deletes its periods one by one and creates them again, recording only the second
// filling. With empty_pool_between set, the new records must come from the allocator, otherwise
// from the blocks just deleted.
Reloaded reload_once(bool empty_pool_between, PeriodPoolTest &fixture) {
    Reloaded r;
    const trl_mibtime s = mibtime(2000, 1, 1), e = mibtime(2099, 12, 31, 23, 59);
    EXPECT_EQ(trl_create_time_range("reload", &s, &e), TRL_OK);
    for (int k = 0; k < TRL_PERIOD_MAX; ++k) {
        trl_period req = nth_period(k);
        int32_t code = -1;
        EXPECT_NE(trl_create_period("reload", &req, &code), nullptr);
    }
    // The addresses have to be collected while the records are still linked in the list.
    for (const trl_period *p = trl_lookup_time_range("reload")->periods; p != nullptr; p = p->next)
        r.deleted.insert(p);
    for (int k = 0; k < TRL_PERIOD_MAX; ++k) {
        trl_period req = nth_period(k);
        EXPECT_EQ(trl_del_period("reload", 0, req.type, req.weekdays, req.end_day, &req.start, &req.end), TRL_OK);
    }
    if (empty_pool_between) period_pool_empty();
    // Lines are cleared and detail is turned on only now, so the log holds the second filling and
    // the statistics, not the setup.
    fixture.clear_lines();
    trl::detail::set_detail_debug(1);
    for (int k = 0; k < TRL_PERIOD_MAX + 1; ++k) {  // one more than fits: refused
        trl_period req = nth_period(k == TRL_PERIOD_MAX ? 1000 : k);
        int32_t code = -1;
        trl_create_period("reload", &req, &code);
    }
    trl_show_stat();
    trl::detail::set_detail_debug(0);
    r.log = fixture.lines();
    const trl_time_range *tr = trl_lookup_time_range("reload");
    for (const trl_period *p = tr->periods; p != nullptr; p = p->next) {
        r.created.insert(p);
        r.periods.emplace_back(p->index, p->type, p->weekdays, p->end_day, bytes(p->start), bytes(p->end));
    }
    // Copied before the range is deleted, while its periods still count.
    for (int k = 0; k < TRL_MTYPE_COUNT; ++k) r.mem_count[k] = g_trl_top.mem_count[k];
    EXPECT_EQ(trl_del_time_range("reload"), TRL_OK);
    // Leaves the pool empty so that the next reload starts from the same state as this one.
    period_pool_empty();
    return r;
}

TEST_F(PeriodPoolTest, AReloadStoresLogsAndCountsTheSameWithBlocksFromThePool) {
    const Reloaded without = reload_once(true, *this);
    const Reloaded with = reload_once(false, *this);
    EXPECT_EQ(with.periods, without.periods);
    EXPECT_EQ(with.mem_count, without.mem_count);
    EXPECT_EQ(with.log, without.log);
    // Equal counts could both be wrong, so this pins the number: the refused extra create adds
    // nothing.
    EXPECT_EQ(with.mem_count[TRL_MTYPE_PERIOD], static_cast<uint32_t>(TRL_PERIOD_MAX));
    // The second reload's records are the very blocks its deletes gave back.
    EXPECT_EQ(with.created, with.deleted);
}

TEST_F(PeriodPoolTest, AFailedCreateWithBlocksKeptChangesNothing) {
    const trl_mibtime s = mibtime(2000, 1, 1), e = mibtime(2099, 12, 31, 23, 59);
    ASSERT_EQ(trl_create_time_range("kept", &s, &e), TRL_OK);
    keep_blocks(1);
    ASSERT_EQ(period_pool_size(), 1);
    // The request is built inside the lambda so that each call starts from the same content, and
    // the result tells a created period from a refused one.
    expect_alloc_failures_change_nothing([] {
        trl_period req = nth_period(3);
        int32_t code = -1;
        return trl_create_period("kept", &req, &code) != nullptr;
    });
    EXPECT_EQ(period_pool_size(), 0) << "the successful create took the kept block";
}

}  // namespace
}  // namespace trl::test
