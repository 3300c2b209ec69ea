// The content index of a period message's run must never change an answer:
// every script of store calls is applied twice to a fresh range, once inside
// a SameNameRun (the index builds and follows the list) and once outside
// (every lookup walks the list), and the two must agree on every return
// value, code, returned period, log line, list and counter. The scripts aim
// at the index's own edges: a list of exactly 100 and one past the index's
// size, periods sharing one key (all in one probe run), deleting the head
// and the tail, duplicates within one message, a message that deletes and
// re-creates, a range deleted and made anew within the run, and records
// rewritten by the application between two runs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/trl_lock.h"
#include "support/store_fixture.h"
#include "store/trl_period_index.h"
#include "store/trl_search.h"

namespace {

using namespace trl::test;

const trl_mibtime kWide0 = mibtime(2000, 1, 1, 0, 0);
const trl_mibtime kWide1 = mibtime(2099, 12, 31, 23, 59);

struct Op {
    enum Kind { Create, CreateAt, DelContent, DelIndex, RemakeRange } kind;
    trl_period content;
    uint64_t index = 0;
};

Op create(const trl_period &p) { return Op{Op::Create, p}; }
Op create_at(const trl_period &p, uint64_t index) { return Op{Op::CreateAt, p, index}; }
Op del(const trl_period &p) { return Op{Op::DelContent, p}; }
Op del_index(uint64_t index) { return Op{Op::DelIndex, {}, index}; }
Op remake_range() { return Op{Op::RemakeRange, {}}; }

// Period k of a family: distinct contents by k, and, when `same_key`, all
// with one start, end and mask (so one key) told apart by type and end day.
trl_period days(unsigned k) { return period_req(TRL_PERIOD_DAYS, 1u << (k % 7), 1, tod(k / 7 % 24, k % 60), tod(23, 59)); }
trl_period same_key(unsigned k) {
    return period_req(k == 0 ? TRL_PERIOD_DAYS : TRL_PERIOD_SPAN, 0x7f, k == 0 ? 1 : k, tod(8, 0), tod(17, 0));
}

// Position of p in the range's list, -1 for null, -2 when not in the list.
int position(const trl_time_range *tr, const trl_period *p) {
    if (p == nullptr) return -1;
    int i = 0;
    for (const trl_period *q = tr->periods; q != nullptr; q = q->next, ++i)
        if (q == p) return i;
    return -2;
}

using Row = std::tuple<uint64_t, uint32_t, uint32_t, uint32_t, std::array<uint8_t, 8>, std::array<uint8_t, 8>>;

struct Outcome {
    std::vector<std::vector<int64_t>> results;  // per op: return value, code, position of the period returned
    std::vector<Row> list;
    int32_t count = 0;
    uint32_t periods_counted = 0;
    std::vector<std::string> lines;
    unsigned long builds = 0;  // of the index, during the ops

    bool operator==(const Outcome &o) const {
        return results == o.results && list == o.list && count == o.count && periods_counted == o.periods_counted &&
               lines == o.lines;
    }
};

class PeriodIndexTest : public StoreTest {
protected:
    // Applies `ops` to range "r" (made anew, after `seed` applied outside any
    // run), inside one run or not.
    Outcome apply(const std::vector<Op> &seed, const std::vector<Op> &ops, bool in_run) {
        for (trl_time_range *tr : g_time_range)
            if (tr != nullptr) trl_del_time_range(tr->name);
        EXPECT_EQ(trl_create_time_range("r", &kWide0, &kWide1), TRL_OK);
        for (const Op &op : seed) run_op(op);
        detail_on();
        clear_lines();
        Outcome out;
        const unsigned long builds = trl::detail::period_index_builds();
        {
            trl::detail::LibraryLock lock;
            if (in_run) {
                trl::detail::SameNameRun run;
                for (const Op &op : ops) out.results.push_back(run_op(op));
            } else {
                for (const Op &op : ops) out.results.push_back(run_op(op));
            }
        }
        out.builds = trl::detail::period_index_builds() - builds;
        out.lines = lines();
        const trl_time_range *tr = trl_lookup_time_range("r");
        for (const trl_period *p = tr->periods; p != nullptr; p = p->next)
            out.list.emplace_back(p->index, p->type, p->weekdays, p->end_day, bytes(p->start), bytes(p->end));
        out.count = tr->period_count;
        out.periods_counted = g_trl_top.mem_count[TRL_MTYPE_PERIOD];
        trl::detail::set_detail_debug(0);
        return out;
    }

    std::vector<int64_t> run_op(const Op &op) {
        trl_period req = op.content;
        trl_mibtime start = req.start;
        switch (op.kind) {
        case Op::Create:
        case Op::CreateAt: {
            req.index = op.kind == Op::CreateAt ? op.index : 0;
            int32_t code = 99;
            const trl_period *p = trl_create_period("r", &req, &code);
            return {p != nullptr, code, position(trl_lookup_time_range("r"), p), req.end_day};
        }
        case Op::DelContent:
            return {trl_del_period("r", 0, req.type, req.weekdays, req.end_day, &start, &req.end)};
        case Op::DelIndex:
            return {trl_del_period("r", op.index, TRL_PERIOD_DAYS, 0, 0, &start, &req.end)};
        case Op::RemakeRange:
            return {trl_del_time_range("r"), trl_create_time_range("r", &kWide0, &kWide1)};
        }
        return {};
    }

    // Returns how many times the run built the index.
    unsigned long expect_same(const std::vector<Op> &seed, const std::vector<Op> &ops) {
        const Outcome walked = apply(seed, ops, false);
        const Outcome indexed = apply(seed, ops, true);
        EXPECT_EQ(walked.builds, 0u);
        EXPECT_EQ(walked.results.size(), indexed.results.size());
        for (std::size_t i = 0; i < walked.results.size() && i < indexed.results.size(); ++i)
            EXPECT_EQ(walked.results[i], indexed.results[i]) << "op " << i;
        EXPECT_EQ(walked.list, indexed.list);
        EXPECT_EQ(walked.count, indexed.count);
        EXPECT_EQ(walked.periods_counted, indexed.periods_counted);
        EXPECT_EQ(walked.lines, indexed.lines);
        return indexed.builds;
    }
};

std::vector<Op> hundred_creates() {
    std::vector<Op> ops;
    for (unsigned k = 0; k < TRL_PERIOD_MAX; ++k) ops.push_back(create(days(k)));
    return ops;
}

TEST_F(PeriodIndexTest, ExactlyAHundredThenTheLimitAndDuplicatesOfTheFirstAndLast) {
    std::vector<Op> ops = hundred_creates();
    ops.push_back(create(days(100)));  // the limit
    ops.push_back(create(days(0)));    // duplicate of the tail
    ops.push_back(create(days(99)));   // duplicate of the head
    expect_same({}, ops);
    EXPECT_EQ(trl_lookup_time_range("r")->period_count, TRL_PERIOD_MAX);
}

TEST_F(PeriodIndexTest, DeletingTheHeadTheTailAndAllInEitherOrder) {
    const std::vector<Op> seed = hundred_creates();
    expect_same(seed, {del(days(99)), del(days(0)), del(days(50)), del(days(99)), create(days(0))});
    std::vector<Op> tail_first, head_first;
    for (unsigned k = 0; k < TRL_PERIOD_MAX; ++k) tail_first.push_back(del(days(k)));
    for (unsigned k = TRL_PERIOD_MAX; k-- > 0;) head_first.push_back(del(days(k)));
    expect_same(seed, tail_first);
    expect_same(seed, head_first);
    EXPECT_EQ(trl_lookup_time_range("r")->periods, nullptr);
}

TEST_F(PeriodIndexTest, OneMessageThatDeletesEveryPeriodAndCreatesNewOnes) {
    std::vector<Op> ops;
    for (unsigned k = 0; k < TRL_PERIOD_MAX; ++k) ops.push_back(del(days(k)));
    for (unsigned k = 0; k < TRL_PERIOD_MAX; ++k) ops.push_back(create(days(k + 1000)));
    for (unsigned k = 0; k < TRL_PERIOD_MAX; k += 9) ops.push_back(del(days(k + 1000)));
    for (unsigned k = 0; k < TRL_PERIOD_MAX; k += 9) ops.push_back(create(days(k)));
    // The index follows every change of the message: built once.
    EXPECT_EQ(expect_same(hundred_creates(), ops), 1u);
}

TEST_F(PeriodIndexTest, DuplicatesWithinOneMessage) {
    expect_same({}, {create(days(1)), create(days(1)), create(days(2)), create(days(1)), del(days(1)),
                     create(days(1)), create(days(1)), del(days(1)), del(days(1))});
}

TEST_F(PeriodIndexTest, PeriodsOfOneKeyAreToldApartByTypeAndEndDayInListOrder) {
    std::vector<Op> ops;
    for (unsigned k = 0; k < 40; ++k) ops.push_back(create(same_key(k)));
    for (unsigned k = 0; k < 40; ++k) ops.push_back(create(same_key(k)));  // each a duplicate
    // A span delete whose end day is in the mask also takes a days period,
    // and a days delete takes only a days period: the first in list order.
    trl_period span_any = same_key(3);
    span_any.end_day = 5;
    ops.push_back(del(same_key(0)));
    ops.push_back(del(span_any));
    ops.push_back(del(span_any));
    ops.push_back(del(same_key(39)));
    ops.push_back(del(same_key(1)));
    trl_period days_kind = same_key(0);
    ops.push_back(del(days_kind));
    for (unsigned k = 0; k < 40; ++k) ops.push_back(create(same_key(k)));
    EXPECT_EQ(expect_same({}, ops), 1u);
}

TEST_F(PeriodIndexTest, ExplicitIndicesAndDeletesByIndexKeepTheIndexInStep) {
    std::vector<Op> ops = {create_at(days(1), 50), create(days(2)), create_at(days(3), 50), create_at(days(3), 7),
                           create(days(4)),        del_index(51),   create(days(5)),        del_index(7),
                           create(days(3)),        del(days(3)),    create(days(6)),        create_at(days(7), UINT64_MAX),
                           create(days(8)),        del_index(UINT64_MAX), create(days(9))};
    expect_same({}, ops);
}

// Stored periods whose indices lie above the head's: the new periods of one
// message meet them as the usual index (one above the head's) climbs, and
// one request repeats a stored period.
TEST_F(PeriodIndexTest, NewPeriodsOverStoredOnesWithIndicesAboveTheHead) {
    const std::vector<Op> seed = {create_at(days(1), 6), create_at(days(2), 4), create_at(days(3), 2)};
    EXPECT_EQ(expect_same(seed, {create(days(10)), create(days(2)), create(days(11)), create(days(12)),
                                 create(days(13)), create(days(1))}),
              1u);
    std::vector<uint64_t> indices;
    for (const trl_period *p = trl_lookup_time_range("r")->periods; p != nullptr; p = p->next)
        indices.push_back(p->index);
    EXPECT_EQ(indices, (std::vector<uint64_t>{8, 7, 5, 3, 2, 4, 6}));
}

TEST_F(PeriodIndexTest, ARangeDeletedAndMadeAnewWithinTheRunStartsEmpty) {
    std::vector<Op> ops = hundred_creates();
    ops.push_back(remake_range());
    ops.push_back(create(days(5)));
    ops.push_back(del(days(6)));
    ops.push_back(create(days(6)));
    ops.push_back(create(days(5)));
    EXPECT_EQ(expect_same({}, ops), 2u);  // the new range's list is indexed anew
}

TEST_F(PeriodIndexTest, RandomScriptsOverASmallPoolAgreeWithTheWalk) {
    std::mt19937 rng(20270104);
    for (int round = 0; round < 20; ++round) {
        std::vector<Op> seed, ops;
        for (int i = 0; i < 60; ++i) seed.push_back(create(rng() % 2 ? days(rng() % 120) : same_key(rng() % 12)));
        for (int i = 0; i < 400; ++i) {
            const trl_period p = rng() % 3 == 0 ? same_key(rng() % 12) : days(rng() % 120);
            switch (rng() % 8) {
            case 0: ops.push_back(del_index(rng() % 130)); break;
            case 1: ops.push_back(create_at(p, rng() % 130)); break;
            case 2: case 3: case 4: ops.push_back(del(p)); break;
            default: ops.push_back(create(p)); break;
            }
        }
        EXPECT_EQ(expect_same(seed, ops), 1u);
        if (HasFailure()) FAIL() << "round " << round;
    }
}

// A list the application linked itself, longer than the index holds: the
// run walks it as before.
TEST_F(PeriodIndexTest, AListLongerThanTheIndexIsWalked) {
    std::vector<trl_period> extra(trl::detail::kPeriodIndexMaxList);
    for (unsigned k = 0; k < extra.size(); ++k) {
        extra[k] = days(500 + k);
        extra[k].index = 1000 + k;
        extra[k].next = k + 1 < extra.size() ? &extra[k + 1] : nullptr;
    }
    for (bool in_run : {false, true}) {
        for (trl_time_range *tr : g_time_range)
            if (tr != nullptr) trl_del_time_range(tr->name);
        ASSERT_EQ(trl_create_time_range("r", &kWide0, &kWide1), TRL_OK);
        trl_time_range *tr = trl_lookup_time_range("r");
        tr->periods = &extra[0];
        int32_t code = 0;
        trl_period dup = days(500 + 100);
        trl_period fresh = days(3);
        trl::detail::LibraryLock lock;
        std::unique_ptr<trl::detail::SameNameRun> run;
        if (in_run) run = std::make_unique<trl::detail::SameNameRun>();
        EXPECT_EQ(trl_create_period("r", &dup, &code), &extra[100]) << in_run;
        trl_period *made = trl_create_period("r", &fresh, &code);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(trl_create_period("r", &fresh, &code), made);
        EXPECT_EQ(made->next, &extra[0]);
        trl_mibtime s = fresh.start;
        EXPECT_EQ(trl_del_period("r", 0, fresh.type, fresh.weekdays, fresh.end_day, &s, &fresh.end), TRL_OK);
        EXPECT_EQ(tr->periods, &extra[0]);
        run.reset();
        tr->periods = nullptr;  // the application's own records are not the store's to free
    }
}

// Between two runs the application may rewrite records: the next run reads
// them as they are.
TEST_F(PeriodIndexTest, RecordsRewrittenBetweenRunsAreReadAsTheyAre) {
    ASSERT_EQ(trl_create_time_range("r", &kWide0, &kWide1), TRL_OK);
    trl_time_range *tr = trl_lookup_time_range("r");
    int32_t code = 0;
    trl::detail::LibraryLock lock;
    trl_period *first = nullptr;
    {
        trl::detail::SameNameRun run;
        for (unsigned k = 0; k < 10; ++k) {
            trl_period p = days(k);
            first = trl_create_period("r", &p, &code);
        }
    }
    // The head now carries the content of a period never created.
    const trl_period moved = days(77);
    first->start = moved.start;
    first->end = moved.end;
    first->weekdays = moved.weekdays;
    trl_period asked = days(77);
    EXPECT_EQ(trl_create_period("r", &asked, &code), first);  // outside a run
    {
        trl::detail::SameNameRun run;
        trl_period again = days(77);
        EXPECT_EQ(trl_create_period("r", &again, &code), first);
        trl_period old = days(9);
        trl_period *made = trl_create_period("r", &old, &code);
        ASSERT_NE(made, nullptr);
        EXPECT_NE(made, first);
        trl_mibtime s = moved.start;
        EXPECT_EQ(trl_del_period("r", 0, moved.type, moved.weekdays, moved.end_day, &s, &moved.end), TRL_OK);
    }
    EXPECT_EQ(tr->period_count, 10);
}

}  // namespace
