// The bound-name registry: reference counts, unlinking from any position,
// clearing, lookup, walk order and stops, name checks, gated lines and
// allocation failure.
#include <gmock/gmock.h>

#include "support/store_fixture.h"

namespace {

using namespace trl::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Exercises the registry through its exported functions on the list head inside g_trl_top, and
// judges each step by returned pointers, the entry's own fields, the entry counter in mem_count
// and the captured lines. A name is stored once and further bindings raise refcnt, so an entry
// pointer stays valid until its last binding is dropped; after that the tests ask by name. names()
// serves most cases as the structural check, since it compares both link directions whenever it is
// called. Tests that expect printed lines call detail_on() first.
class ApplyInfoTest : public StoreTest {
protected:
    trl_apply_list *head() { return &g_trl_top.apply_list; }
    trl_apply_info *add(const char *name) { return trl_add_apply_info(name, head()); }

    // Names from the head forwards; the backward links must give the reverse.
    std::vector<std::string> names() {
        const StoreSnapshot s = snapshot();
        std::vector<std::string> out;
        for (const auto &row : s.applied) out.emplace_back(std::get<1>(row).c_str());
        std::vector<const void *> forwards;
        for (const auto &row : s.applied) forwards.push_back(std::get<0>(row));
        // Reversing the walk over prev must give the walk over next, address by address: a, b, c
        // forwards is c, b, a backwards.
        std::vector<const void *> backwards(s.applied_backwards.rbegin(), s.applied_backwards.rend());
        EXPECT_EQ(forwards, backwards) << "next and prev links disagree";
        return out;
    }
};

TEST_F(ApplyInfoTest, EmptyAfterLibInit) {
    // The list is circular, so an empty one has a head whose two links point at the head itself.
    // The casts are needed because the links are typed as entries and the head is not one.
    EXPECT_EQ(static_cast<const void *>(head()->next), static_cast<const void *>(head()));
    EXPECT_EQ(static_cast<const void *>(head()->prev), static_cast<const void *>(head()));
    EXPECT_EQ(trl_lookup_apply_info("x", head()), nullptr);
}

TEST_F(ApplyInfoTest, SecondBindingRaisesTheCountOnly) {
    trl_apply_info *e = add("web");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->refcnt, 1);
    EXPECT_EQ(e->need_resend, 0);
    detail_on();
    EXPECT_EQ(add("web"), e);
    EXPECT_EQ(e->refcnt, 2);
    // The counter follows entries, not bindings: two bindings of "web" still count 1.
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_APPLY_INFO], 1u);
    EXPECT_THAT(lines(), ElementsAre("[TRL]:Apply info web exists, refcnt 2.\n"));
    EXPECT_THAT(names(), ElementsAre("web"));
}

TEST_F(ApplyInfoTest, DroppingBindings) {
    trl_apply_info *e = add("web");
    add("web");
    detail_on();
    // Two bindings exist, so this drop takes refcnt from 2 to 1 and e may still be read; the next
    // drop removes the entry, and e must not be used after it.
    trl_del_apply_info(e);
    EXPECT_EQ(trl_lookup_apply_info("web", head()), e);
    EXPECT_EQ(e->refcnt, 1);
    EXPECT_THAT(lines(), ElementsAre("[TRL]:web still refered 1.\n"));
    trl_del_apply_info(e);
    EXPECT_EQ(trl_lookup_apply_info("web", head()), nullptr);
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_APPLY_INFO], 0u);
    EXPECT_EQ(lines().size(), 1u);
    EXPECT_THAT(names(), IsEmpty());
}

TEST_F(ApplyInfoTest, UnlinkFromEveryPositionKeepsBothDirections) {
    // The rounds remove the first, middle and last entry in turn; removing "b" must leave a, c.
    // The clear at the end of a round empties the list because each survivor has a single binding.
    for (const char *first : {"a", "b", "c"}) {
        for (const char *n : {"a", "b", "c"}) ASSERT_NE(add(n), nullptr);
        trl_del_apply_info(trl_lookup_apply_info(first, head()));
        std::vector<std::string> expected;
        for (const char *n : {"a", "b", "c"})
            if (std::strcmp(n, first) != 0) expected.emplace_back(n);
        EXPECT_EQ(names(), expected) << "removed " << first;
        trl_clear_apply_info(head());
        EXPECT_THAT(names(), IsEmpty());
    }
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_APPLY_INFO], 0u);
}

TEST_F(ApplyInfoTest, ClearDropsOneBindingOfEach) {
    add("once");
    for (int i = 0; i < 3; ++i) add("thrice");
    add("twice");
    add("twice");
    // Counts of 1, 3 and 2 become 0, 2 and 1, so "once" goes and the other two keep their order.
    trl_clear_apply_info(head());
    EXPECT_THAT(names(), ElementsAre("thrice", "twice"));
    EXPECT_EQ(trl_lookup_apply_info("thrice", head())->refcnt, 2);
    EXPECT_EQ(trl_lookup_apply_info("twice", head())->refcnt, 1);
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_APPLY_INFO], 2u);
}

// resend_count counts flagged entries: one that is freed takes its count
// with it; one that keeps a binding, or was never flagged, leaves it.
TEST_F(ApplyInfoTest, FreeingAFlaggedEntryLowersResendCount) {
    g_trl_top.resend_count = 0;
    add("flagged")->need_resend = 1;
    trl_apply_info *kept = add("kept");
    add("kept");
    kept->need_resend = 1;
    add("plain");
    // The flags above were written directly, so the count is set by hand to match the two flagged
    // entries before the first delete.
    g_trl_top.resend_count = 2;

    trl_del_apply_info(trl_lookup_apply_info("flagged", head()));
    EXPECT_EQ(g_trl_top.resend_count, 1u);
    trl_del_apply_info(trl_lookup_apply_info("plain", head()));
    EXPECT_EQ(g_trl_top.resend_count, 1u);
    // "kept" has two bindings: this clear leaves one and the count at 1, and the next frees the
    // entry and brings the count to 0.
    trl_clear_apply_info(head());  // "kept" stays, still flagged
    EXPECT_EQ(g_trl_top.resend_count, 1u);
    trl_clear_apply_info(head());
    EXPECT_EQ(g_trl_top.resend_count, 0u);
    EXPECT_THAT(names(), IsEmpty());
}

TEST_F(ApplyInfoTest, ClearOfAnEmptyListDoesNothing) {
    trl_clear_apply_info(head());
    EXPECT_THAT(names(), IsEmpty());
}

TEST_F(ApplyInfoTest, ClearWorksOnAListOfItsOwn) {
    trl_apply_list other;
    // A head must point at itself both ways before the first add, as that is what marks a list as
    // empty.
    other.next = reinterpret_cast<trl_apply_info *>(&other);
    other.prev = reinterpret_cast<trl_apply_info *>(&other);
    ASSERT_NE(trl_add_apply_info("x", &other), nullptr);
    ASSERT_NE(trl_add_apply_info("y", &other), nullptr);
    // New entries go in at the tail, so "y" has "x" before it.
    EXPECT_EQ(trl_lookup_apply_info("y", &other)->prev, trl_lookup_apply_info("x", &other));
    trl_clear_apply_info(&other);
    EXPECT_EQ(static_cast<const void *>(other.next), static_cast<const void *>(&other));
    EXPECT_EQ(static_cast<const void *>(other.prev), static_cast<const void *>(&other));
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_APPLY_INFO], 0u);
}

TEST_F(ApplyInfoTest, LookupIsExactAndCaseSensitive) {
    add("Web");
    EXPECT_EQ(trl_lookup_apply_info("web", head()), nullptr);
    EXPECT_EQ(trl_lookup_apply_info("We", head()), nullptr);
    EXPECT_EQ(trl_lookup_apply_info(nullptr, head()), nullptr);
    EXPECT_NE(trl_lookup_apply_info("Web", head()), nullptr);
}

TEST_F(ApplyInfoTest, NamesThatDoNotFitAreNeverBound) {
    // 32 characters plus the NUL end at name[32]; a name of 33 is refused, not cut short.
    const std::string name32(32, 'n'), name33(33, 'n');
    EXPECT_EQ(add(nullptr), nullptr);
    EXPECT_EQ(add(""), nullptr);
    EXPECT_EQ(add(name33.c_str()), nullptr);
    EXPECT_THAT(names(), IsEmpty());
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_APPLY_INFO], 0u);

    trl_apply_info *e = add(name32.c_str());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->name), name32);
    EXPECT_EQ(e->name[32], '\0');
    trl_apply_info *s = add("ab");
    // The rest of the field must be zero, from the NUL at index 2 onwards.
    for (std::size_t i = 2; i < sizeof s->name; ++i) EXPECT_EQ(s->name[i], '\0') << "byte " << i;
}

struct ApplyWalk {
    std::vector<std::string> seen;
    // 0 means no stop: the size is compared after the entry is appended, so it is at least 1.
    std::size_t stop_after = 0;
};

int record_entry(trl_apply_info *e, void *arg) {
    auto *w = static_cast<ApplyWalk *>(arg);
    w->seen.emplace_back(e->name);
    return w->seen.size() == w->stop_after ? 9 : 0;
}

TEST_F(ApplyInfoTest, WalkVisitsInBindingOrderAndStopsOnNonzero) {
    ApplyWalk none;
    trl_apply_info_walk_through(head(), record_entry, &none);
    EXPECT_THAT(none.seen, IsEmpty());

    for (const char *n : {"c", "a", "b"}) add(n);
    // Another binding of "c" neither moves its entry nor makes the walk visit it twice.
    add("c");
    ApplyWalk all;
    trl_apply_info_walk_through(head(), record_entry, &all);
    EXPECT_THAT(all.seen, ElementsAre("c", "a", "b"));

    detail_on();
    ApplyWalk stop;
    stop.stop_after = 1;
    trl_apply_info_walk_through(head(), record_entry, &stop);
    EXPECT_THAT(stop.seen, ElementsAre("c"));
    trl_apply_info_walk_through(head(), nullptr, nullptr);
    EXPECT_THAT(lines(), ElementsAre("[TRL]:operation returned 9.\n", "[TRL]:Callback function NULL.\n"));
}

// Repeats the second binding, partial drop and null callback, each of which prints a line
// elsewhere once detail_on() has been called.
TEST_F(ApplyInfoTest, DetailLinesAreOffByDefault) {
    trl_apply_info *e = add("x");
    add("x");
    trl_del_apply_info(e);
    trl_apply_info_walk_through(head(), nullptr, nullptr);
    EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(ApplyInfoTest, AllocationFailureChangesNothing) {
    add("old");
    detail_on();
    trl_apply_info *made = nullptr;
    // The callable reports whether the add succeeded. The entry from the successful attempt stays,
    // hence "new" after "old" and a count of 2 below.
    expect_alloc_failures_change_nothing([&] {
        made = add("new");
        return made != nullptr;
    });
    EXPECT_EQ(lines().front(), "[TRL]:Failed to create apply info for new.\n");
    EXPECT_THAT(names(), ElementsAre("old", "new"));
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_APPLY_INFO], 2u);
}

}  // namespace
