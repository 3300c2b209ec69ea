// The time-range table: slot choice and reuse, update in place, the full
// table, name checks, deletion with periods, walks, gated lines and
// allocation failure.
#include <gmock/gmock.h>

#include "support/store_fixture.h"

namespace {

using namespace trl::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the store's calls against the real table and checks each result by return code, by
// reading g_time_range directly, by the per-type counters and by the captured lines. StoreTest
// empties the table before a case and afterwards deletes by name whatever is left, then requires
// the counters to be zero, so a case must leave each counted record reachable through the table.
// Records made by create share the window a_ to b_, so a changed window shows that a later call
// wrote it. slot_of scans the table itself, which keeps slot checks independent of
// trl_lookup_time_range.
class TimeRangeTest : public StoreTest {
protected:
    trl_mibtime a_ = mibtime(2020, 1, 1, 0, 0);
    trl_mibtime b_ = mibtime(2030, 12, 31, 23, 59);

    int create(const std::string &name) { return trl_create_time_range(name.c_str(), &a_, &b_); }
    static int slot_of(const char *name) {
        for (int i = 0; i < TRL_TIME_RANGE_MAX; ++i)
            if (g_time_range[i] != nullptr && std::strcmp(g_time_range[i]->name, name) == 0) return i;
        return -1;
    }
};

// Deleting "two" leaves a hole at slot 1 between two live records. "four" must land there and not
// in slot 3, and the counter goes 3, 2, 3.
TEST_F(TimeRangeTest, FillsLowestFreeSlotsAndReusesAFreedOne) {
    ASSERT_EQ(create("one"), TRL_OK);
    ASSERT_EQ(create("two"), TRL_OK);
    ASSERT_EQ(create("three"), TRL_OK);
    EXPECT_EQ(slot_of("one"), 0);
    EXPECT_EQ(slot_of("two"), 1);
    EXPECT_EQ(slot_of("three"), 2);
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_TIME_RANGE], 3u);

    ASSERT_EQ(trl_del_time_range("two"), TRL_OK);
    EXPECT_EQ(g_time_range[1], nullptr);
    ASSERT_EQ(create("four"), TRL_OK);
    EXPECT_EQ(slot_of("four"), 1);
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_TIME_RANGE], 3u);
}

TEST_F(TimeRangeTest, ExistingNameIsUpdatedInItsOwnSlotPastAFreeOne) {
    // Eleven records fill slots 0 to 10, then slot 3 is freed. A create that took the first free
    // slot before searching the whole table would put a second "r10" in slot 3.
    for (int i = 0; i <= 10; ++i) ASSERT_EQ(create("r" + std::to_string(i)), TRL_OK);
    ASSERT_EQ(trl_del_time_range("r3"), TRL_OK);
    // Kept so that the check below can tell an update in place from a new record put in the same
    // slot.
    trl_time_range *rec = g_time_range[10];

    detail_on();
    // Seconds and tenths are set too, so all eight bytes matter: the start is 07 E5 02 03 04 05 06
    // 07, since 2021 is 0x07E5.
    const trl_mibtime s = mibtime(2021, 2, 3, 4, 5, 6, 7), e = mibtime(2022, 3, 4, 5, 6, 7, 8);
    ASSERT_EQ(trl_create_time_range("r10", &s, &e), TRL_OK);
    EXPECT_THAT(lines(), ElementsAre("[TRL]:Time range r10 exists(10), updating.\n"));
    EXPECT_EQ(g_time_range[10], rec);
    EXPECT_EQ(g_time_range[3], nullptr);
    EXPECT_EQ(bytes(rec->start), bytes(s));
    EXPECT_EQ(bytes(rec->end), bytes(e));
    // Eleven created less one deleted gives 10; an update must not count as an allocation.
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_TIME_RANGE], 10u);
}

TEST_F(TimeRangeTest, UpdateKeepsPeriodsAndTheirCount) {
    ASSERT_EQ(create("r"), TRL_OK);
    for (unsigned h = 1; h <= 2; ++h) {
        trl_period req = period_req(TRL_PERIOD_DAYS, 1, 1, tod(h, 0), tod(h, 30));
        ASSERT_NE(trl_create_period("r", &req, nullptr), nullptr);
    }
    // Taken after both periods exist, so an unchanged head and a count of 2 show that the update
    // replaced only the window.
    trl_period *head = g_time_range[0]->periods;
    const trl_mibtime s = mibtime(2040, 1, 1, 0, 0), e = mibtime(2041, 1, 1, 0, 0);
    ASSERT_EQ(trl_create_time_range("r", &s, &e), TRL_OK);
    EXPECT_EQ(g_time_range[0]->periods, head);
    EXPECT_EQ(g_time_range[0]->period_count, 2);
    EXPECT_EQ(bytes(g_time_range[0]->start), bytes(s));
}

TEST_F(TimeRangeTest, FullTableRefusesNewNamesButUpdatesExistingOnes) {
    for (int i = 0; i < TRL_TIME_RANGE_MAX; ++i) ASSERT_EQ(create("n" + std::to_string(i)), TRL_OK);
    const StoreSnapshot before = snapshot();
    detail_on();
    EXPECT_EQ(create("extra"), TRL_ERR_FULL);
    EXPECT_THAT(lines(), ElementsAre("[TRL]:Time range table full, can't create time range extra.\n"));
    EXPECT_TRUE(snapshot() == before);

    const trl_mibtime s = mibtime(2001, 1, 1, 1, 1);
    // The name search has to come before the check for a free slot, or a full table could no
    // longer be updated. Slots fill from 0, so "n499" sits in slot 499.
    EXPECT_EQ(trl_create_time_range("n499", &s, &b_), TRL_OK);
    EXPECT_EQ(bytes(g_time_range[499]->start), bytes(s));
}

TEST_F(TimeRangeTest, NamesThatDoNotFitAreRefusedWithoutChange) {
    // The two sides of the length limit: 32 characters fit, 33 do not.
    const std::string name32(32, 'x');
    const std::string name33(33, 'x');
    detail_on();
    EXPECT_EQ(trl_create_time_range(nullptr, &a_, &b_), TRL_ERR_INVALID);
    // The refusal line prints the argument's address, not its text, so the same pointer must go to
    // the call and to the expected line.
    const char *empty = "";
    EXPECT_EQ(trl_create_time_range(empty, &a_, &b_), TRL_ERR_INVALID);
    const char *long_name = name33.c_str();
    EXPECT_EQ(trl_create_time_range(long_name, &a_, &b_), TRL_ERR_INVALID);
    EXPECT_THAT(lines(), ElementsAre(fmt_ptr("[TRL]:Invalid arg %p.\n", nullptr), fmt_ptr("[TRL]:Invalid arg %p.\n", empty),
                                     fmt_ptr("[TRL]:Invalid arg %p.\n", long_name)));
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_TIME_RANGE], 0u);
    for (trl_time_range *tr : g_time_range) EXPECT_EQ(tr, nullptr);
    // The 33-character name must not reach the table cut to 32 either.
    EXPECT_EQ(trl_lookup_time_range(name32.c_str()), nullptr);

    ASSERT_EQ(create(name32), TRL_OK);
    EXPECT_EQ(std::string(g_time_range[0]->name), name32);
    // With 32 x's stored, a lookup that compared only the first 32 characters would wrongly match
    // this name of 33.
    EXPECT_EQ(trl_lookup_time_range(long_name), nullptr);
}

TEST_F(TimeRangeTest, NameFieldIsZeroPaddedAfterItsEnd) {
    // The long name goes first because the allocator may hand the same memory to "ab"; q's left
    // behind would then show up from byte 3 on.
    ASSERT_EQ(create(std::string(32, 'q')), TRL_OK);
    ASSERT_EQ(trl_del_time_range(std::string(32, 'q').c_str()), TRL_OK);
    ASSERT_EQ(create("ab"), TRL_OK);
    const trl_time_range *tr = g_time_range[0];
    // The explicit length 3 keeps the terminator in the comparison; without it the string would
    // end at "ab".
    EXPECT_EQ(std::string(tr->name, 3), std::string("ab\0", 3));
    for (std::size_t i = 2; i < sizeof tr->name; ++i) EXPECT_EQ(tr->name[i], '\0') << "byte " << i;
}

TEST_F(TimeRangeTest, ValuesAreCopiedFromAnyByteAddress) {
    uint8_t raw[20];
    for (int i = 0; i < 20; ++i) raw[i] = static_cast<uint8_t>(0xA0 + i);
    // Start covers raw[1] to raw[8], A1 to A8, and end covers raw[11] to raw[18], AB to B2. The
    // month byte is A3, so this also relies on create storing the bytes without checking that they
    // form a date.
    auto *s = reinterpret_cast<const trl_mibtime *>(raw + 1);
    auto *e = reinterpret_cast<const trl_mibtime *>(raw + 11);
    ASSERT_EQ(trl_create_time_range("odd", s, e), TRL_OK);
    const trl_time_range *tr = trl_lookup_time_range("odd");
    ASSERT_NE(tr, nullptr);
    EXPECT_EQ(std::memcmp(tr->start.octet, raw + 1, 8), 0);
    EXPECT_EQ(std::memcmp(tr->end.octet, raw + 11, 8), 0);
}

TEST_F(TimeRangeTest, SetUpdatesOnlyExistingRecords) {
    ASSERT_EQ(create("r"), TRL_OK);
    const StoreSnapshot before = snapshot();
    detail_on();
    const trl_mibtime s = mibtime(1999, 9, 9, 9, 9);
    EXPECT_EQ(trl_time_range_set("other", &s, &s), TRL_ERR_NOT_FOUND);
    // A null name is reported here as not found and printed as empty, whereas create and delete
    // answer TRL_ERR_INVALID for it.
    EXPECT_EQ(trl_time_range_set(nullptr, &s, &s), TRL_ERR_NOT_FOUND);
    EXPECT_THAT(lines(), ElementsAre("[TRL]:Time range other not found.\n", "[TRL]:Time range  not found.\n"));
    EXPECT_TRUE(snapshot() == before);

    EXPECT_EQ(trl_time_range_set("r", &s, &b_), TRL_OK);
    EXPECT_EQ(bytes(g_time_range[0]->start), bytes(s));
    EXPECT_EQ(bytes(g_time_range[0]->end), bytes(b_));
}

// Each miss differs from the stored name in one way: case, a missing last letter, a trailing
// space. Folding, prefix matching or trimming would each make one of them succeed.
TEST_F(TimeRangeTest, LookupIsExactAndCaseSensitive) {
    ASSERT_EQ(create("Office"), TRL_OK);
    EXPECT_EQ(trl_lookup_time_range("Office"), g_time_range[0]);
    EXPECT_EQ(trl_lookup_time_range("office"), nullptr);
    EXPECT_EQ(trl_lookup_time_range("Offic"), nullptr);
    EXPECT_EQ(trl_lookup_time_range("Office "), nullptr);
    EXPECT_EQ(trl_lookup_time_range(nullptr), nullptr);
    EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(TimeRangeTest, DeleteFreesTheRecordWithAllItsPeriods) {
    // "keep" takes slot 0, so the range counter must fall to 1, not 0, when "r" goes from slot 1.
    ASSERT_EQ(create("keep"), TRL_OK);
    ASSERT_EQ(create("r"), TRL_OK);
    for (unsigned h = 1; h <= 3; ++h) {
        trl_period req = period_req(TRL_PERIOD_DAYS, 1, 1, tod(h, 0), tod(h, 30));
        ASSERT_NE(trl_create_period("r", &req, nullptr), nullptr);
    }
    ASSERT_EQ(g_trl_top.mem_count[TRL_MTYPE_PERIOD], 3u);
    EXPECT_EQ(trl_del_time_range("r"), TRL_OK);
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_PERIOD], 0u);
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_TIME_RANGE], 1u);
    EXPECT_EQ(g_time_range[1], nullptr);
    EXPECT_EQ(trl_lookup_time_range("r"), nullptr);
}

TEST_F(TimeRangeTest, DeleteRefusals) {
    ASSERT_EQ(create("r"), TRL_OK);
    const StoreSnapshot before = snapshot();
    detail_on();
    EXPECT_EQ(trl_del_time_range(nullptr), TRL_ERR_INVALID);
    // Delete treats an empty name as one that is simply absent, unlike create, which refuses it as
    // invalid.
    EXPECT_EQ(trl_del_time_range(""), TRL_ERR_NOT_FOUND);
    EXPECT_EQ(trl_del_time_range("R"), TRL_ERR_NOT_FOUND);
    EXPECT_THAT(lines(), ElementsAre(fmt_ptr("[TRL]:Invalid arg %p.\n", nullptr), "[TRL]:Time range  not found\n",
                                     "[TRL]:Time range R not found\n"));
    EXPECT_TRUE(snapshot() == before);
}

struct WalkLog {
    std::vector<std::string> seen;
    // Compared with the number of records seen so far, counting from 1, so -1 never matches and
    // the walk runs to the end.
    int stop_at = -1;
    int result = 7;
};

int record_walk(trl_time_range *tr, void *arg) {
    auto *w = static_cast<WalkLog *>(arg);
    w->seen.emplace_back(tr->name);
    return static_cast<int>(w->seen.size()) == w->stop_at ? w->result : 0;
}

TEST_F(TimeRangeTest, WalkVisitsRecordsInSlotOrderAndStopsOnNonzero) {
    for (const char *n : {"a", "gap", "b", "c", "d"}) ASSERT_EQ(create(n), TRL_OK);
    // Leaves slot 1 null in the middle, which the walk must step over without calling back or
    // stopping.
    ASSERT_EQ(trl_del_time_range("gap"), TRL_OK);

    WalkLog all;
    trl_time_range_walk_through(record_walk, &all);
    EXPECT_THAT(all.seen, ElementsAre("a", "b", "c", "d"));

    detail_on();
    WalkLog stop;
    // The second record seen is "b" in slot 2; its -3 ends the walk before "c" and is the value
    // the log line reports.
    stop.stop_at = 2;
    stop.result = -3;
    trl_time_range_walk_through(record_walk, &stop);
    EXPECT_THAT(stop.seen, ElementsAre("a", "b"));
    trl_time_range_walk_through(nullptr, nullptr);
    EXPECT_THAT(lines(), ElementsAre("[TRL]:Time range walk, operation returned -3.\n",
                                     "[TRL]:Time range walk, callback function NULL.\n"));
}

TEST_F(TimeRangeTest, DetailLinesAreOffByDefault) {
    ASSERT_EQ(create("r"), TRL_OK);
    // From here on, each call takes a path that logs a line when the detail switch is on.
    EXPECT_EQ(create("r"), TRL_OK);
    EXPECT_EQ(create(""), TRL_ERR_INVALID);
    EXPECT_EQ(trl_time_range_set("x", &a_, &b_), TRL_ERR_NOT_FOUND);
    EXPECT_EQ(trl_del_time_range("x"), TRL_ERR_NOT_FOUND);
    trl_time_range_walk_through(nullptr, nullptr);
    EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(TimeRangeTest, TableResetForgetsRecordsWithoutFreeing) {
    ASSERT_EQ(create("a"), TRL_OK);
    ASSERT_EQ(create("b"), TRL_OK);
    // The reset only clears the slots, so these are the last pointers to two records that still
    // count as allocated.
    trl_time_range *saved[2] = {g_time_range[0], g_time_range[1]};
    trl_time_range_init();
    for (trl_time_range *tr : g_time_range) EXPECT_EQ(tr, nullptr);
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_TIME_RANGE], 2u);
    EXPECT_EQ(trl_lookup_time_range("a"), nullptr);
    // Hand the records back so the fixture frees them.
    g_time_range[0] = saved[0];
    g_time_range[1] = saved[1];
}

TEST_F(TimeRangeTest, AllocationFailureChangesNothing) {
    ASSERT_EQ(create("first"), TRL_OK);
    detail_on();
    int rc = -1;
    // The helper fails a later allocation on each round and compares snapshots after every
    // failure, so the lambda must return true only when the create went through.
    expect_alloc_failures_change_nothing([&] {
        rc = create("second");
        if (rc != TRL_OK) {
            EXPECT_EQ(rc, TRL_ERR_NOMEM);
        }
        return rc == TRL_OK;
    });
    EXPECT_EQ(lines().front(), "[TRL]:Failed to create time range second.\n");
    // Slot 1, right after "first", shows that the failed attempts used up no slot.
    EXPECT_EQ(slot_of("second"), 1);
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_TIME_RANGE], 2u);
}

TEST_F(TimeRangeTest, EdgeCountersStayZero) {
    ASSERT_EQ(create("r"), TRL_OK);
    trl_period req = period_req(TRL_PERIOD_SPAN, 1, 3, tod(1, 0), tod(2, 0));
    ASSERT_NE(trl_create_period("r", &req, nullptr), nullptr);
    // With a range, a period and an applied name all alive, each kind of record has had its chance
    // to touch the two end counters. The fixture frees all three.
    ASSERT_NE(trl_add_apply_info("r", &g_trl_top.apply_list), nullptr);
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_FIRST], 0u);
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_LAST], 0u);
}

}  // namespace
