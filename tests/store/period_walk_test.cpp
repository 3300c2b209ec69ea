// The walk over a period list that guesses where the next record lies: it
// must find exactly what a plain walk of the `next` pointers finds, whatever
// the layout. The layouts are chosen around the walk's own steps: records a
// fixed distance apart, a distance that changes at every position (the
// guess wrong just there), a record at the guessed place that is not the
// next one, and lists relinked by the application, also through the
// membership test, period creation and deletion.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "support/store_fixture.h"
#include "store/trl_period_walk.h"

namespace {

using namespace trl::test;
using trl::detail::find_period;

constexpr int kSlots = 24;

// The first period of the list for which `hit` holds, and the one ahead of it.
const trl_period *plain_find(const trl_period *p, const std::vector<const trl_period *> &hits,
                             const trl_period **before) {
    *before = nullptr;
    for (const trl_period *prev = nullptr; p != nullptr; prev = p, p = p->next)
        if (std::find(hits.begin(), hits.end(), p) != hits.end()) {
            *before = prev;
            return p;
        }
    return nullptr;
}

// Links slots[order[0]] -> slots[order[1]] -> ... and returns the head.
trl_period *link(std::vector<trl_period> &slots, const std::vector<int> &order) {
    for (trl_period &p : slots) p.next = nullptr;
    for (std::size_t i = 0; i + 1 < order.size(); ++i)
        slots[static_cast<std::size_t>(order[i])].next = &slots[static_cast<std::size_t>(order[i + 1])];
    return order.empty() ? nullptr : &slots[static_cast<std::size_t>(order[0])];
}

void expect_same_as_plain(const trl_period *head, const std::vector<const trl_period *> &hits,
                          const std::string &what) {
    const trl_period *want_before = nullptr;
    const trl_period *want = plain_find(head, hits, &want_before);
    const trl_period *got_before = reinterpret_cast<const trl_period *>(1);
    int calls = 0;
    const trl_period *got = find_period(
        head,
        [&](const trl_period *p) {
            ++calls;
            return std::find(hits.begin(), hits.end(), p) != hits.end();
        },
        &got_before);
    EXPECT_EQ(got, want) << what;
    EXPECT_EQ(got_before, want_before) << what;
    // Each period is tested once, in list order, up to the one found.
    int expected_calls = 0;
    for (const trl_period *p = head; p != nullptr; p = p->next) {
        ++expected_calls;
        if (p == want) break;
    }
    EXPECT_EQ(calls, expected_calls) << what;
    EXPECT_EQ(find_period(head, [&](const trl_period *p) { return std::find(hits.begin(), hits.end(), p) != hits.end(); }),
              want)
        << what;
}

std::vector<int> run(int from, int count, int step) {
    std::vector<int> order;
    for (int i = 0; i < count; ++i) order.push_back(from + i * step);
    return order;
}

TEST(PeriodWalk, FindsWhatThePlainWalkFindsInEveryLayout) {
    std::vector<trl_period> slots(kSlots);
    std::vector<std::vector<int>> orders = {
        {},
        {3},
        {3, 4},
        run(0, kSlots, 1),                 // side by side, ascending
        run(kSlots - 1, kSlots, -1),       // side by side, descending (newest first)
        run(0, kSlots / 2, 2),             // every second record
    };
    // One fixed distance, then a jump at every position: the guess is wrong there.
    for (int k = 1; k < 12; ++k) {
        std::vector<int> order = run(0, k, 1);
        for (int i = 0; i < 8; ++i) order.push_back(k + 5 + i);
        orders.push_back(order);
    }
    // The distance changes at every step, and back and forth.
    orders.push_back({0, 1, 3, 6, 10, 15, 21});
    orders.push_back({0, 2, 1, 3, 2 + 3, 4 + 3, 6 + 3, 5 + 3});
    std::mt19937 rng(17);
    for (int i = 0; i < 20; ++i) {
        std::vector<int> order(kSlots);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), rng);
        order.resize(static_cast<std::size_t>(1 + i));
        orders.push_back(order);
    }
    for (const std::vector<int> &order : orders) {
        const trl_period *head = link(slots, order);
        std::string what = "order";
        for (int i : order) what += " " + std::to_string(i);
        // No hit, the hit at each position, and a hit that is not in the list.
        expect_same_as_plain(head, {}, what + ", no hit");
        for (std::size_t at = 0; at < order.size(); ++at)
            expect_same_as_plain(head, {&slots[static_cast<std::size_t>(order[at])]},
                                 what + ", hit at " + std::to_string(at));
        for (int s = 0; s < kSlots; ++s) {
            if (std::find(order.begin(), order.end(), s) != order.end()) continue;
            expect_same_as_plain(head, {&slots[static_cast<std::size_t>(s)]}, what + ", hit off the list at " +
                                                                                    std::to_string(s));
        }
    }
}

// Records side by side, but the list leaves the run: the record where the
// guess points would hold, the real next one does not.
TEST(PeriodWalk, ARecordWhereTheGuessPointsIsNotTakenForTheNextOne) {
    std::vector<trl_period> slots(kSlots);
    for (int k = 2; k < 10; ++k) {
        std::vector<int> order = run(0, k, 1);
        order.push_back(k + 3);
        order.push_back(k + 4);
        const trl_period *head = link(slots, order);
        expect_same_as_plain(head, {&slots[static_cast<std::size_t>(k)]}, "guessed record " + std::to_string(k));
        expect_same_as_plain(head, {&slots[static_cast<std::size_t>(k)], &slots[static_cast<std::size_t>(k + 4)]},
                             "guessed record and a later one, " + std::to_string(k));
    }
}

class PeriodWalkStore : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        const trl_mibtime s = mibtime(2000, 1, 1, 0, 0), e = mibtime(2100, 1, 1, 0, 0);
        ASSERT_EQ(trl_create_time_range("r", &s, &e), TRL_OK);
        for (int k = 0; k < kCount; ++k) {
            trl_period req = request(k);
            ASSERT_NE(trl_create_period("r", &req, nullptr), nullptr);
        }
        tr_ = trl_lookup_time_range("r");
        for (trl_period *p = tr_->periods; p != nullptr; p = p->next) made_.push_back(p);
    }

    // Period k holds on Mondays from 01:00 + k minutes to the same minute.
    static trl_period request(int k) {
        return period_req(TRL_PERIOD_DAYS, 0x01, 7, tod(1, static_cast<unsigned>(k)), tod(1, static_cast<unsigned>(k)));
    }

    // The application relinks the store's records in the given order.
    void relink(const std::vector<int> &order) {
        for (trl_period *p : made_) p->next = nullptr;
        for (std::size_t i = 0; i + 1 < order.size(); ++i)
            made_[static_cast<std::size_t>(order[i])]->next = made_[static_cast<std::size_t>(order[i + 1])];
        tr_->periods = made_[static_cast<std::size_t>(order[0])];
        tr_->period_count = static_cast<int32_t>(order.size());
    }

    static constexpr int kCount = 12;
    trl_time_range *tr_ = nullptr;
    std::vector<trl_period *> made_;  // from the head: newest first
};

// Membership, duplicates and deletion answer from the list as linked, with
// the records where the store put them and the links the application wrote.
TEST_F(PeriodWalkStore, RelinkedListsAnswerAsLinked) {
    std::mt19937 rng(20);
    for (int round = 0; round < 30; ++round) {
        std::vector<int> order(kCount);
        std::iota(order.begin(), order.end(), 0);
        if (round > 0) std::shuffle(order.begin(), order.end(), rng);
        order.resize(static_cast<std::size_t>(kCount - round % 4));
        relink(order);
        for (int k = 0; k < kCount; ++k) {
            SCOPED_TRACE("round " + std::to_string(round) + ", period " + std::to_string(k));
            // made_[i] is period kCount - 1 - i (the newest first).
            const int slot = kCount - 1 - k;
            const bool linked = std::find(order.begin(), order.end(), slot) != order.end();
            trl_mibtime v = mibtime(2026, 1, 5, 1, static_cast<unsigned>(k));  // a Monday
            EXPECT_EQ(trl_is_datetime_in_time_range("r", &v, 1), linked ? TRL_IN_RANGE : TRL_NOT_IN_RANGE);
            trl_period req = request(k);
            int32_t code = -1;
            trl_period *p = trl_create_period("r", &req, &code);
            EXPECT_EQ(code, TRL_OK);
            if (linked) {
                EXPECT_EQ(p, made_[static_cast<std::size_t>(slot)]) << "the duplicate found";
            } else {
                // A new record at the head: take it out again.
                ASSERT_NE(p, nullptr);
                ASSERT_EQ(tr_->periods, p);
                tr_->periods = p->next;
                --tr_->period_count;
                trl::detail::count_down(TRL_MTYPE_PERIOD);
                trl::detail::release(p);
            }
        }
    }
    relink({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
}

TEST_F(PeriodWalkStore, DeleteByContentUnlinksTheRightRecordInAnyOrder) {
    std::mt19937 rng(21);
    std::vector<int> order(kCount);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    relink(order);
    std::vector<int> left = order;
    std::vector<int> deletions = order;
    std::shuffle(deletions.begin(), deletions.end(), rng);
    for (int slot : deletions) {
        const int k = kCount - 1 - slot;
        trl_mibtime s = tod(1, static_cast<unsigned>(k)), e = tod(1, static_cast<unsigned>(k));
        ASSERT_EQ(trl_del_period("r", 0, TRL_PERIOD_DAYS, 0x01, 7, &s, &e), TRL_OK) << "period " << k;
        left.erase(std::find(left.begin(), left.end(), slot));
        std::vector<const trl_period *> now;
        for (const trl_period *p = tr_->periods; p != nullptr; p = p->next) now.push_back(p);
        std::vector<const trl_period *> want;
        for (int i : left) want.push_back(made_[static_cast<std::size_t>(i)]);
        ASSERT_EQ(now, want) << "after deleting period " << k;
        ASSERT_EQ(tr_->period_count, static_cast<int32_t>(left.size()));
    }
    EXPECT_EQ(tr_->periods, nullptr);
}

}  // namespace
