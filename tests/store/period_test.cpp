// Periods: index assignment (restarts, reuse, wrap past the largest index),
// duplicate and limit order, the days end-day rule, deletion by index and by
// content with the type rule, walks, gated lines and allocation failure.
#include <gmock/gmock.h>

#include <cstdint>

#include "support/store_fixture.h"

namespace {

using namespace trl::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks period creation, deletion and walking against one time range, "tr", made anew for each
// test. Periods are created and deleted through the public calls, while tr_ lets the tests read
// the range's list and count directly. A new period becomes the head of the list, so the list runs
// newest first, and automatic numbering starts from the head's index. Table tests empty the list
// by hand between rows, and tests that expect log lines must call detail_on() first.
class PeriodTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        const trl_mibtime s = mibtime(2000, 1, 1, 0, 0), e = mibtime(2099, 12, 31, 23, 59);
        // A fatal failure here ends SetUp, and the framework then skips the test body, so no test
        // runs with tr_ still null.
        ASSERT_EQ(trl_create_time_range("tr", &s, &e), TRL_OK);
        tr_ = trl_lookup_time_range("tr");
    }

    // A distinct days period per hour, with an optional explicit index.
    trl_period *add(unsigned hour, uint64_t index = 0, int32_t *code = nullptr) {
        // Only the hour sets these periods apart: two calls with the same hour describe the same
        // content, and the second gets the existing record back. Index 0 asks for an automatic
        // number.
        trl_period req = period_req(TRL_PERIOD_DAYS, 1, 1, tod(hour, 0), tod(hour, 30), index);
        return trl_create_period("tr", &req, code);
    }

    std::vector<uint64_t> indices() const {
        std::vector<uint64_t> out;
        for (const trl_period *p = tr_->periods; p != nullptr; p = p->next) out.push_back(p->index);
        return out;
    }

    // A nonzero index selects the period by itself, so the type, mask, end day and times are
    // fillers. The two times must still be real objects because null pointers are refused, and
    // index 0 would turn the call into a deletion by content.
    int del_index(uint64_t index) {
        trl_mibtime s = tod(0, 0), e = tod(0, 0);
        return trl_del_period("tr", index, TRL_PERIOD_DAYS, 0, 0, &s, &e);
    }

    trl_time_range *tr_ = nullptr;
};

TEST_F(PeriodTest, AutomaticIndicesCountUpNewestFirst) {
    for (unsigned h = 1; h <= 3; ++h) ASSERT_NE(add(h), nullptr);
    EXPECT_THAT(indices(), ElementsAre(3u, 2u, 1u));
    EXPECT_EQ(tr_->period_count, 3);
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_PERIOD], 3u);
    // Octet 4 holds the hour, so 3 shows that the head is the period added last, at 03:00.
    EXPECT_EQ(tr_->periods->start.octet[4], 3);
}

TEST_F(PeriodTest, AutomaticIndexSkipsEveryIndexInUse) {
    struct Case {
        std::vector<uint64_t> explicit_first;  // created in this order (the last is the head)
        uint64_t expected;
    };
    // Row two shows why each hit needs a restart. The list from the head is 5, 7, 6: candidate 6
    // passes 5 and 7 before it hits 6, and the next candidate, 7, lies in the part already passed.
    // Carrying on from there would hand out 7 twice.
    const Case cases[] = {
        {{6, 5}, 7},           // head 5, candidate 6 taken
        {{6, 7, 5}, 8},        // head 5, candidates 6 and 7 taken (a restart per hit)
        {{9, 7, 6, 5}, 8},     // the first gap above the head
        {{2, 10}, 11},         // indices below the head are not reused
    };
    for (const Case &c : cases) {
        // The chain call gets just the first record, so the range's head pointer and count have to
        // be reset here. Otherwise the next row would link to deleted records and start with a
        // stale count.
        trl_del_period_chain(tr_->periods);
        tr_->periods = nullptr;
        tr_->period_count = 0;
        // Each creation takes a new hour, because a repeated one would count as a duplicate and
        // return an old record instead of using the index under test.
        unsigned hour = 1;
        for (uint64_t idx : c.explicit_first) ASSERT_NE(add(hour++, idx), nullptr);
        trl_period *p = add(hour);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->index, c.expected) << "head " << c.explicit_first.back();
    }
}

TEST_F(PeriodTest, AutomaticIndexAfterDeletingHeadOrMiddle) {
    for (unsigned h = 1; h <= 3; ++h) ASSERT_NE(add(h), nullptr);
    // With 3 gone the head is 2, so the next number is 2 + 1 = 3 and the deleted index comes back.
    ASSERT_EQ(del_index(3), TRL_OK);
    EXPECT_EQ(add(10)->index, 3u);

    // Deleting 2 leaves 3 at the head, so the next number is 4 and the hole at 2 stays open.
    ASSERT_EQ(del_index(2), TRL_OK);
    EXPECT_THAT(indices(), ElementsAre(3u, 1u));
    EXPECT_EQ(add(11)->index, 4u);
}

TEST_F(PeriodTest, AutomaticIndexNeverWrapsToZero) {
    struct Case {
        std::vector<uint64_t> present;  // created in this order
        uint64_t expected;
    };
    // One past UINT64_MAX is 0, which is skipped. In row three the head is UINT64_MAX - 1:
    // UINT64_MAX is taken, 0 is skipped, 1 and 2 are taken, and 3 is free. The last row finds a
    // free number before it reaches the wrap.
    const Case cases[] = {
        {{UINT64_MAX}, 1},
        {{1, UINT64_MAX}, 2},
        {{UINT64_MAX, 1, 2, 4, UINT64_MAX - 1}, 3},
        {{UINT64_MAX, UINT64_MAX - 2}, UINT64_MAX - 1},
    };
    for (const Case &c : cases) {
        trl_del_period_chain(tr_->periods);
        tr_->periods = nullptr;
        tr_->period_count = 0;
        unsigned hour = 1;
        for (uint64_t idx : c.present) ASSERT_NE(add(hour++, idx), nullptr);
        trl_period *p = add(hour);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->index, c.expected);
        // Zero means "choose one" on creation and "match by content" on deletion, so a period
        // stored under 0 could not be deleted by its index.
        EXPECT_NE(p->index, 0u);
    }
}

TEST_F(PeriodTest, ExplicitIndexInUseIsRefused) {
    ASSERT_NE(add(1, 2), nullptr);
    const StoreSnapshot before = snapshot();
    detail_on();
    int32_t code = -1;
    // Hour 2 differs from the stored hour 1, so the request is no duplicate and the index clash
    // alone decides.
    EXPECT_EQ(add(2, 2, &code), nullptr);
    EXPECT_EQ(code, TRL_ERR_INVALID);
    EXPECT_TRUE(snapshot() == before);
    EXPECT_THAT(lines(), ElementsAre("[TRL]:Wrong index, 2.\n"));
}

TEST_F(PeriodTest, WrongIndexLineTakesAnIntSizedValue) {
    // This is 4294967301, whose low 32 bits are 5. The line therefore prints 5, and a logged index
    // above the int range is not the real one.
    const uint64_t big = (uint64_t{1} << 32) + 5;
    ASSERT_NE(add(1, big), nullptr);
    detail_on();
    int32_t code = -1;
    EXPECT_EQ(add(2, big, &code), nullptr);
    EXPECT_EQ(code, TRL_ERR_INVALID);
    EXPECT_THAT(lines(), ElementsAre("[TRL]:Wrong index, 5.\n"));
}

TEST_F(PeriodTest, EarlierDuplicateWinsOverLaterIndexClashAndNotTheOtherWay) {
    ASSERT_NE(add(1, 2), nullptr);            // older: index 2, 01:00
    trl_period *head = add(3, 3);             // head: index 3, 03:00
    ASSERT_NE(head, nullptr);

    int32_t code = -1;
    // Creation checks the list from the head, and the first record that matches either way
    // decides. The head has this content, so it is returned before the older record's index 2 can
    // clash.
    trl_period dup_of_head = period_req(TRL_PERIOD_DAYS, 1, 1, tod(3, 0), tod(3, 30), 2);
    EXPECT_EQ(trl_create_period("tr", &dup_of_head, &code), head);
    EXPECT_EQ(code, TRL_OK);

    // Here the head holds the requested index 3, so the request is refused before the older record
    // with the same content is reached.
    trl_period dup_of_older = period_req(TRL_PERIOD_DAYS, 1, 1, tod(1, 0), tod(1, 30), 3);
    EXPECT_EQ(trl_create_period("tr", &dup_of_older, &code), nullptr);
    EXPECT_EQ(code, TRL_ERR_INVALID);
    EXPECT_EQ(tr_->period_count, 2);
}

TEST_F(PeriodTest, DaysDuplicateIgnoresEndDaySpanDuplicateDoesNot) {
    trl_period a = period_req(TRL_PERIOD_DAYS, 5, 3, tod(8, 0), tod(17, 0));
    trl_period *first = trl_create_period("tr", &a, nullptr);
    ASSERT_NE(first, nullptr);
    detail_on();
    int32_t code = -1;
    trl_period b = period_req(TRL_PERIOD_DAYS, 5, 6, tod(8, 0), tod(17, 0));
    EXPECT_EQ(trl_create_period("tr", &b, &code), first);
    EXPECT_EQ(code, TRL_OK);
    EXPECT_EQ(tr_->period_count, 1);
    EXPECT_THAT(lines(), ElementsAre("[TRL]:Period already exists.\n"));

    // Two Friday spans that differ only in end day. A span's end day says when it stops, so both
    // must be stored.
    trl_period s1 = period_req(TRL_PERIOD_SPAN, 16, 1, tod(18, 0), tod(6, 0));
    trl_period s2 = period_req(TRL_PERIOD_SPAN, 16, 2, tod(18, 0), tod(6, 0));
    trl_period *p1 = trl_create_period("tr", &s1, nullptr);
    trl_period *p2 = trl_create_period("tr", &s2, nullptr);
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(p2, nullptr);
    EXPECT_NE(p1, p2);
    EXPECT_EQ(tr_->period_count, 3);

    // Any other field makes a new period.
    trl_period other_type = period_req(TRL_PERIOD_SPAN, 5, 7, tod(8, 0), tod(17, 0));
    trl_period other_seconds = period_req(TRL_PERIOD_DAYS, 5, 7, tod(8, 0, 1), tod(17, 0));
    EXPECT_NE(trl_create_period("tr", &other_type, nullptr), first);
    EXPECT_NE(trl_create_period("tr", &other_seconds, nullptr), first);
    // One days period, two spans, and the two variants that differ from the first in type or by
    // one second.
    EXPECT_EQ(tr_->period_count, 5);
}

TEST_F(PeriodTest, DaysEndDayOutsideTheWeekBecomesSunday) {
    const struct {
        uint32_t type, end_day, stored;
    } cases[] = {
        {TRL_PERIOD_DAYS, 0, 7}, {TRL_PERIOD_DAYS, 9, 7}, {TRL_PERIOD_DAYS, 8, 7},
        {TRL_PERIOD_DAYS, 1, 1}, {TRL_PERIOD_DAYS, 7, 7}, {TRL_PERIOD_SPAN, 9, 9},
        {TRL_PERIOD_SPAN, 0, 0},
    };
    unsigned hour = 0;
    for (const auto &c : cases) {
        trl_period req = period_req(c.type, 2, c.end_day, tod(hour, 0), tod(hour, 1));
        ++hour;
        trl_period *p = trl_create_period("tr", &req, nullptr);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->end_day, c.stored) << "type " << c.type << " end_day " << c.end_day;
        // Creation writes the corrected end day back into the caller's request, not just into the
        // stored record.
        EXPECT_EQ(req.end_day, c.stored);
    }
}

TEST_F(PeriodTest, LimitComesAfterTheDuplicateTest) {
    for (unsigned i = 0; i < TRL_PERIOD_MAX; ++i) {
        // The start minute makes each request distinct: i = 99 gives 01:39, so no request is taken
        // for a duplicate and the list really fills up.
        trl_period req = period_req(TRL_PERIOD_DAYS, 1, 1, tod(i / 60, i % 60), tod(23, 59));
        ASSERT_NE(trl_create_period("tr", &req, nullptr), nullptr);
    }
    const StoreSnapshot before = snapshot();
    detail_on();
    int32_t code = -1;
    // Mask 2 instead of 1 keeps this from matching the stored period that starts at 00:00, so the
    // limit is what refuses it.
    trl_period fresh = period_req(TRL_PERIOD_DAYS, 2, 1, tod(0, 0), tod(23, 59));
    EXPECT_EQ(trl_create_period("tr", &fresh, &code), nullptr);
    EXPECT_EQ(code, TRL_ERR_FULL);
    EXPECT_THAT(lines(), ElementsAre("[TRL]:Reach period limit 100.\n"));
    EXPECT_TRUE(snapshot() == before);

    // Same content as the period made at i = 5. Finding an existing record needs no room, so it
    // succeeds in a full range.
    trl_period dup = period_req(TRL_PERIOD_DAYS, 1, 1, tod(0, 5), tod(23, 59));
    trl_period *found = trl_create_period("tr", &dup, &code);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(code, TRL_OK);
    EXPECT_EQ(found->start.octet[5], 5);
    EXPECT_EQ(tr_->period_count, 100);
}

TEST_F(PeriodTest, UnknownTimeRange) {
    detail_on();
    int32_t code = -1;
    trl_period req = period_req(TRL_PERIOD_DAYS, 1, 1, tod(1, 0), tod(2, 0));
    EXPECT_EQ(trl_create_period("nope", &req, &code), nullptr);
    EXPECT_EQ(code, TRL_ERR_NOT_FOUND);
    EXPECT_EQ(trl_create_period(nullptr, &req, &code), nullptr);
    EXPECT_EQ(code, TRL_ERR_NOT_FOUND);
    EXPECT_THAT(lines(), ElementsAre("[TRL]:Time range nope not found.\n", "[TRL]:Time range  not found.\n"));
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_PERIOD], 0u);
}

TEST_F(PeriodTest, CodeOutReceivesZeroOnSuccess) {
    // Starting from 99 makes the check fail if a successful call leaves the code unwritten.
    int32_t code = 99;
    ASSERT_NE(add(1, 0, &code), nullptr);
    EXPECT_EQ(code, TRL_OK);
}

TEST_F(PeriodTest, DeleteByIndexIgnoresContentAndLogsNothingWhenMissing) {
    for (unsigned h = 1; h <= 3; ++h) ASSERT_NE(add(h), nullptr);
    detail_on();
    // None of the content passed below fits the stored period, so a removal can come from the
    // index alone.
    trl_mibtime s = mibtime(2020, 5, 5, 9, 9), e = tod(9, 9);
    EXPECT_EQ(trl_del_period("tr", 2, TRL_PERIOD_SPAN, 99, 5, &s, &e), TRL_OK);
    EXPECT_THAT(indices(), ElementsAre(3u, 1u));
    EXPECT_EQ(tr_->period_count, 2);
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_PERIOD], 2u);
    EXPECT_EQ(del_index(42), TRL_ERR_NOT_FOUND);
    EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(PeriodTest, DeleteByContentComparesStartWithoutItsDate) {
    trl_period req = period_req(TRL_PERIOD_DAYS, 5, 7, tod(8, 0), tod(17, 0));
    ASSERT_NE(trl_create_period("tr", &req, nullptr), nullptr);
    // The date is there to be dropped: the call clears it in the caller's own variable before
    // comparing, so s holds just 08:00 afterwards.
    trl_mibtime s = mibtime(2024, 6, 30, 8, 0), e = tod(17, 0);
    EXPECT_EQ(trl_del_period("tr", 0, TRL_PERIOD_DAYS, 5, 7, &s, &e), TRL_OK);
    EXPECT_EQ(bytes(s), bytes(tod(8, 0)));
    EXPECT_EQ(tr_->periods, nullptr);
    EXPECT_EQ(tr_->period_count, 0);
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_PERIOD], 0u);
}

TEST_F(PeriodTest, DeleteByContentTypeRule) {
    struct Case {
        const char *what;
        uint32_t stored_type, stored_end_day, weekdays, req_type, req_end_day;
        bool removed;
    };
    // With equal mask and times, the types decide. Days against days ignores the end day, span
    // against span compares it, and a non-days request matches a stored days period when bit
    // end_day - 1 is in the mask: day 3 is bit 2, 0x04. The end day must be checked for 1 to 7
    // first, since day 8 would find a bit in 0xff and day 40 would shift a 32-bit mask by 39,
    // which is undefined.
    const Case cases[] = {
        {"same days, end day ignored", TRL_PERIOD_DAYS, 7, 0x05, TRL_PERIOD_DAYS, 2, true},
        {"same span, same end day", TRL_PERIOD_SPAN, 3, 0x10, TRL_PERIOD_SPAN, 3, true},
        {"same span, other end day", TRL_PERIOD_SPAN, 3, 0x10, TRL_PERIOD_SPAN, 4, false},
        {"span request, end day in mask", TRL_PERIOD_DAYS, 7, 0x04, TRL_PERIOD_SPAN, 3, true},
        {"span request, end day not in mask", TRL_PERIOD_DAYS, 7, 0x04, TRL_PERIOD_SPAN, 2, false},
        {"days request never removes a span", TRL_PERIOD_SPAN, 3, 0x04, TRL_PERIOD_DAYS, 3, false},
        {"other request type, end day in mask", TRL_PERIOD_DAYS, 7, 0x40, 9, 7, true},
        {"end day 0", TRL_PERIOD_DAYS, 7, 0x7f, TRL_PERIOD_SPAN, 0, false},
        {"end day 8", TRL_PERIOD_DAYS, 7, 0xff, TRL_PERIOD_SPAN, 8, false},
        {"end day far outside", TRL_PERIOD_DAYS, 7, 0xffffffff, TRL_PERIOD_SPAN, 40, false},
        {"end day huge", TRL_PERIOD_DAYS, 7, 0xffffffff, TRL_PERIOD_SPAN, 0xffffffff, false},
        {"other mask", TRL_PERIOD_DAYS, 7, 0x04, TRL_PERIOD_DAYS, 7, false},
    };
    for (const Case &c : cases) {
        trl_del_period_chain(tr_->periods);
        tr_->periods = nullptr;
        tr_->period_count = 0;
        trl_period req = period_req(c.stored_type, c.weekdays, c.stored_end_day, tod(8, 0), tod(17, 0));
        ASSERT_NE(trl_create_period("tr", &req, nullptr), nullptr);
        // The row is picked out by its text, so renaming it would send the stored mask, and the
        // period would be deleted against the row's expectation.
        const uint32_t mask = std::string(c.what) == "other mask" ? 0x08 : c.weekdays;
        trl_mibtime s = tod(8, 0), e = tod(17, 0);
        const int rc = trl_del_period("tr", 0, c.req_type, mask, c.req_end_day, &s, &e);
        EXPECT_EQ(rc, c.removed ? TRL_OK : TRL_ERR_NOT_FOUND) << c.what;
        EXPECT_EQ(tr_->period_count, c.removed ? 0 : 1) << c.what;
    }
}

TEST_F(PeriodTest, DeleteByContentRemovesTheFirstMatchFromTheHead) {
    trl_period older = period_req(TRL_PERIOD_DAYS, 0x04, 7, tod(8, 0), tod(17, 0));
    // Same mask and times as the older period, but the other type, so it is stored as a second
    // record and becomes the head.
    trl_period newer = period_req(TRL_PERIOD_SPAN, 0x04, 3, tod(8, 0), tod(17, 0));
    ASSERT_NE(trl_create_period("tr", &older, nullptr), nullptr);
    ASSERT_NE(trl_create_period("tr", &newer, nullptr), nullptr);
    trl_mibtime s = tod(8, 0), e = tod(17, 0);
    // Both match a span request ending Wednesday: the head goes first.
    ASSERT_EQ(trl_del_period("tr", 0, TRL_PERIOD_SPAN, 0x04, 3, &s, &e), TRL_OK);
    ASSERT_NE(tr_->periods, nullptr);
    EXPECT_EQ(tr_->periods->type, static_cast<uint32_t>(TRL_PERIOD_DAYS));
    EXPECT_EQ(tr_->periods->next, nullptr);
}

TEST_F(PeriodTest, DeleteRefusals) {
    trl_mibtime s = mibtime(2020, 1, 2, 3, 4), e = tod(5, 6);
    detail_on();
    EXPECT_EQ(trl_del_period(nullptr, 1, 1, 1, 1, &s, &e), TRL_ERR_INVALID);
    EXPECT_EQ(trl_del_period("tr", 1, 1, 1, 1, nullptr, &e), TRL_ERR_INVALID);
    EXPECT_EQ(trl_del_period("tr", 1, 1, 1, 1, &s, nullptr), TRL_ERR_INVALID);
    char line[128];
    // How %p prints, null above all, depends on the C library, so the expected line is formatted
    // at run time instead of being spelled out.
    std::snprintf(line, sizeof line, "[TRL]:Invalid arg %p, %p, %p.\n", static_cast<const void *>(nullptr),
                  static_cast<const void *>(&s), static_cast<const void *>(&e));
    EXPECT_EQ(lines().at(0), line);
    EXPECT_EQ(lines().size(), 3u);
    clear_lines();

    // Unknown range: nothing zeroed. Known range without periods: zeroed.
    EXPECT_EQ(trl_del_period("nope", 0, 1, 1, 1, &s, &e), TRL_ERR_NOT_FOUND);
    EXPECT_EQ(bytes(s), bytes(mibtime(2020, 1, 2, 3, 4)));
    // The range exists, so the date in s is cleared before the empty list gives "not found". A
    // failed deletion can thus still change the caller's start time.
    EXPECT_EQ(trl_del_period("tr", 0, 1, 1, 1, &s, &e), TRL_ERR_NOT_FOUND);
    EXPECT_EQ(bytes(s), bytes(tod(3, 4)));
    EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(PeriodTest, ChainDeleteOfNothingIsFine) { EXPECT_EQ(trl_del_period_chain(nullptr), 0); }

struct PeriodWalk {
    std::vector<uint64_t> seen;
    // Zero means no early stop: the size is at least 1 when it is compared, so it never equals 0.
    std::size_t stop_after = 0;
};

int record_period(trl_period *p, void *arg) {
    auto *w = static_cast<PeriodWalk *>(arg);
    w->seen.push_back(p->index);
    // The 4 is just a nonzero value that can be recognised in the logged line.
    return w->seen.size() == w->stop_after ? 4 : 0;
}

TEST_F(PeriodTest, WalkGoesNewestFirstAndStopsOnNonzero) {
    for (unsigned h = 1; h <= 3; ++h) ASSERT_NE(add(h), nullptr);
    PeriodWalk all;
    trl_period_walk_through(tr_, record_period, &all);
    EXPECT_THAT(all.seen, ElementsAre(3u, 2u, 1u));

    detail_on();
    PeriodWalk stop;
    stop.stop_after = 1;
    trl_period_walk_through(tr_, record_period, &stop);
    EXPECT_THAT(stop.seen, ElementsAre(3u));
    trl_period_walk_through(tr_, nullptr, nullptr);
    EXPECT_THAT(lines(),
                ElementsAre("[TRL]:Period walk, operation returned 4.\n", "[TRL]:Callback function NULL.\n"));
}

TEST_F(PeriodTest, DetailLinesAreOffByDefault) {
    // The steps below take four paths that would log with detail on: a duplicate, an index in use,
    // an unknown range and a null callback.
    ASSERT_NE(add(1, 5), nullptr);
    EXPECT_EQ(add(1), tr_->periods);   // duplicate
    EXPECT_EQ(add(2, 5), nullptr);     // index in use
    trl_period req = period_req(TRL_PERIOD_DAYS, 1, 1, tod(1, 0), tod(2, 0));
    EXPECT_EQ(trl_create_period("nope", &req, nullptr), nullptr);
    trl_period_walk_through(tr_, nullptr, nullptr);
    EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(PeriodTest, AllocationFailureChangesNothingIncludingTheRequest) {
    ASSERT_NE(add(1), nullptr);
    detail_on();
    // End day 0 is out of range for a days period, so it becomes 7 once creation succeeds. That
    // makes the field a witness for whether a failed attempt touched the request.
    trl_period req = period_req(TRL_PERIOD_DAYS, 3, 0, tod(9, 0), tod(10, 0));
    trl_period *made = nullptr;
    expect_alloc_failures_change_nothing([&] {
        int32_t code = -1;
        made = trl_create_period("tr", &req, &code);
        if (made == nullptr) {
            EXPECT_EQ(code, TRL_ERR_NOMEM);
            EXPECT_EQ(req.end_day, 0u);
        }
        // The result tells the helper whether this attempt got through; made lives outside the
        // lambda so the record can be checked afterwards.
        return made != nullptr;
    });
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(lines().front(), "[TRL]:Failed to create period.\n");
    // The head was 1, so 2 shows that the failed attempts used up no index.
    EXPECT_EQ(made->index, 2u);
    EXPECT_EQ(req.end_day, 7u);
    EXPECT_EQ(tr_->period_count, 2);
}

}  // namespace
