// The name search: the 8-byte window check in front of the full comparison
// must never change an answer. Every case is checked against strcmp, with
// names of every length, a first difference at every position (the NUL
// included), bytes of 0x80 and above, leftovers after a stored NUL, and a
// name asked for that sits at the very end of its own allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/store_fixture.h"
#include "base/trl_alloc.h"
#include "store/trl_search.h"

namespace {

using trl::detail::name_key;
using trl::detail::name_matches;
using trl::detail::scan_for_name;

// A record whose name field holds `name` and then `fill` up to the end.
trl_time_range record(const std::string &name, char fill) {
    trl_time_range tr;
    std::memset(&tr, 0, sizeof tr);
    std::memset(tr.name, fill, sizeof tr.name);
    std::memcpy(tr.name, name.data(), name.size());
    tr.name[name.size()] = '\0';
    return tr;
}

// The name asked for, in an allocation of exactly its length + 1, so that a
// read past its NUL is caught under AddressSanitizer.
std::unique_ptr<char[]> exact_copy(const std::string &name) {
    std::unique_ptr<char[]> p(new char[name.size() + 1]);
    std::memcpy(p.get(), name.c_str(), name.size() + 1);
    return p;
}

bool matches(const trl_time_range &tr, const std::string &asked) {
    const auto copy = exact_copy(asked);
    return name_matches(&tr, name_key(copy.get()));
}

// Characters of every kind: plain, high (0x80 and above), and the byte that
// would make a signed comparison go wrong.
std::string sample(std::size_t len, unsigned seed) {
    static const char pool[] = "aZ09-_.\x80\xff\x7f\xc3\xa9 x";
    std::string s;
    for (std::size_t i = 0; i < len; ++i) s.push_back(pool[(seed + 7 * i) % (sizeof pool - 1)]);
    return s;
}

TEST(NameSearch, AgreesWithStrcmpForEveryLengthAndFirstDifference) {
    for (std::size_t len = 0; len <= TRL_NAME_SIZE - 1; ++len) {
        for (unsigned seed = 0; seed < 3; ++seed) {
            const std::string stored = sample(len, seed);
            for (char fill : {'\0', 'q', '\xff'}) {
                const trl_time_range tr = record(stored, fill);
                SCOPED_TRACE(testing::Message() << "length " << len << ", seed " << seed << ", fill " << int(fill));
                EXPECT_TRUE(matches(tr, stored));
                // A different byte at each position, including a high byte
                // against a low one.
                for (std::size_t pos = 0; pos < len; ++pos) {
                    for (char other : {'\x01', '\x80', '\xfe', 'A'}) {
                        std::string asked = stored;
                        if (asked[pos] == other) continue;
                        asked[pos] = other;
                        EXPECT_EQ(matches(tr, asked), std::strcmp(tr.name, asked.c_str()) == 0) << "position " << pos;
                        EXPECT_FALSE(matches(tr, asked)) << "position " << pos;
                    }
                }
                // Longer and shorter: the first difference is at a NUL.
                // Asking for the stored name plus the byte that follows its
                // NUL in the field must not match either.
                if (len < TRL_NAME_SIZE - 1) {
                    EXPECT_FALSE(matches(tr, stored + "x"));
                    EXPECT_FALSE(matches(tr, stored + std::string(1, fill ? fill : 'q')));
                }
                if (len > 0) {
                    EXPECT_FALSE(matches(tr, stored.substr(0, len - 1)));
                }
            }
        }
    }
}

TEST(NameSearch, LeftoverBytesAfterAStoredNulDoNotCount) {
    // Short names compare fewer than 8 bytes in the window; what lies after
    // the stored NUL must not decide.
    for (const char *name : {"", "a", "abc", "abcdef", "abcdefg", "abcdefgh"}) {
        for (char fill : {'\0', 'z', '\x80', '\xff'}) {
            const trl_time_range tr = record(name, fill);
            EXPECT_TRUE(matches(tr, name)) << name << " fill " << int(fill);
        }
    }
}

TEST(NameSearch, NamesTooLongForTheFieldNeverMatch) {
    const std::string full(TRL_NAME_SIZE - 1, 'n');  // 32 characters
    const trl_time_range tr = record(full, '\0');
    EXPECT_TRUE(matches(tr, full));
    EXPECT_FALSE(matches(tr, full + "n"));
    EXPECT_FALSE(matches(tr, full + "nnnnnnnnnnnnnnnnnnnn"));
}

// Scan order and the first equal name: two records with the same name, null
// slots between them, and a visit of every non-null slot up to the match.
class NameScanTest : public trl::test::StoreTest {
protected:
    void TearDown() override {
        trl_time_range_init();  // the records below live on the stack
        StoreTest::TearDown();
    }
};

TEST_F(NameScanTest, VisitsSlotsInOrderAndTheFirstEqualNameWins) {
    trl_time_range other = record("other", '\0');
    trl_time_range first = record("twice", '\0');
    trl_time_range second = record("twice", '\0');
    g_time_range[2] = &other;
    g_time_range[7] = &first;
    g_time_range[400] = &second;
    std::vector<int> visited;
    const auto asked = exact_copy("twice");
    EXPECT_EQ(scan_for_name(name_key(asked.get()), [&](int slot, const trl_time_range *) { visited.push_back(slot); }),
              7);
    EXPECT_EQ(visited, (std::vector<int>{2, 7}));

    visited.clear();
    const auto absent = exact_copy("absent");
    EXPECT_EQ(scan_for_name(name_key(absent.get()), [&](int slot, const trl_time_range *) { visited.push_back(slot); }),
              -1);
    EXPECT_EQ(visited, (std::vector<int>{2, 7, 400}));
    EXPECT_EQ(trl_lookup_time_range("twice"), &first);
}

// Lookups in a row, with the slot of an earlier answer since emptied or
// refilled: every answer must stay the scan's.
TEST_F(NameScanTest, RememberedSlotNeverOutlivesItsName) {
    const trl_mibtime s = trl::test::mibtime(2020, 1, 1, 0, 0), e = trl::test::mibtime(2030, 1, 1, 0, 0);
    ASSERT_EQ(trl_create_time_range("alpha", &s, &e), TRL_OK);  // slot 0
    ASSERT_EQ(trl_create_time_range("beta", &s, &e), TRL_OK);   // slot 1
    trl_time_range *beta = trl_lookup_time_range("beta");
    ASSERT_EQ(beta, g_time_range[1]);

    // The remembered slot now holds another name: beta moves to slot 0.
    ASSERT_EQ(trl_del_time_range("alpha"), TRL_OK);
    ASSERT_EQ(trl_del_time_range("beta"), TRL_OK);
    EXPECT_EQ(trl_lookup_time_range("beta"), nullptr);
    ASSERT_EQ(trl_create_time_range("gamma", &s, &e), TRL_OK);  // slot 0
    ASSERT_EQ(trl_create_time_range("beta", &s, &e), TRL_OK);   // slot 1 again
    EXPECT_EQ(trl_lookup_time_range("gamma"), g_time_range[0]);
    EXPECT_EQ(trl_lookup_time_range("beta"), g_time_range[1]);
    EXPECT_EQ(trl_lookup_time_range("gamma"), g_time_range[0]);

    // The remembered slot freed and a name asked for that only shares its
    // first characters.
    ASSERT_EQ(trl_del_time_range("gamma"), TRL_OK);
    EXPECT_EQ(trl_lookup_time_range("gamma"), nullptr);
    EXPECT_EQ(trl_lookup_time_range("beta"), g_time_range[1]);
    EXPECT_EQ(trl_lookup_time_range("bet"), nullptr);
    EXPECT_EQ(trl_lookup_time_range("beta"), g_time_range[1]);
    EXPECT_EQ(trl_lookup_time_range("betas"), nullptr);
    EXPECT_EQ(trl_lookup_time_range("beta"), g_time_range[1]);

    // Periods reach the range through the same search.
    trl_period req = trl::test::period_req(TRL_PERIOD_DAYS, 1, 7, trl::test::tod(8, 0), trl::test::tod(9, 0));
    int32_t code = -1;
    ASSERT_NE(trl_create_period("beta", &req, &code), nullptr);
    EXPECT_EQ(g_time_range[1]->period_count, 1);
    EXPECT_EQ(trl_create_period("gamma", &req, &code), nullptr);
    EXPECT_EQ(code, TRL_ERR_NOT_FOUND);
    for (trl_time_range *tr : g_time_range)
        if (tr != nullptr) trl_del_time_range(tr->name);
}


// Heap records made by the store and, now and then, records of the test's
// own put straight into the table; at the end the own ones are taken out
// and every heap record is deleted through the store.
class QuietScanTest : public trl::test::StoreTest {
protected:
    trl_time_range *own(const std::string &name, char fill) {
        owned_.push_back(std::make_unique<trl_time_range>(record(name, fill)));
        return owned_.back().get();
    }
    void TearDown() override {
        for (trl_time_range *&slot : g_time_range)
            for (const auto &mine : owned_)
                if (slot == mine.get()) slot = nullptr;
        // Slot by slot: every earlier slot is empty, so the first record of
        // this name is the one in this slot.
        for (trl_time_range *tr : g_time_range)
            if (tr != nullptr) trl_del_time_range(tr->name);
        StoreTest::TearDown();
    }

private:
    std::vector<std::unique_ptr<trl_time_range>> owned_;
};

// The first slot whose name equals `asked` by strcmp, or -1.
int reference_slot(const std::string &asked) {
    for (int i = 0; i < TRL_TIME_RANGE_MAX; ++i)
        if (g_time_range[i] != nullptr && std::strcmp(g_time_range[i]->name, asked.c_str()) == 0) return i;
    return -1;
}

// Both scans, the quiet one and the visiting one, on a name in an exact
// allocation; each must give the strcmp answer.
void expect_scans_agree(const std::string &asked) {
    const auto copy = exact_copy(asked);
    const int expected = asked.size() < TRL_NAME_SIZE ? reference_slot(asked) : -1;
    EXPECT_EQ(scan_for_name(name_key(copy.get())), expected) << "quiet scan, name \"" << asked << "\"";
    EXPECT_EQ(scan_for_name(name_key(copy.get()), [](int, const trl_time_range *) {}), expected)
        << "visiting scan, name \"" << asked << "\"";
}

// Every name the asked one can be confused with: itself, a different byte at
// each position, one character more and one less.
void expect_scans_agree_around(const std::string &stored) {
    expect_scans_agree(stored);
    for (std::size_t pos = 0; pos < stored.size(); ++pos)
        for (char other : {'\x01', '\x80', '\xfe', 'A'}) {
            std::string asked = stored;
            if (asked[pos] == other) continue;
            asked[pos] = other;
            expect_scans_agree(asked);
        }
    expect_scans_agree(stored + "x");
    if (!stored.empty()) expect_scans_agree(stored.substr(0, stored.size() - 1));
}

const trl_mibtime kStart = trl::test::mibtime(2020, 1, 1, 0, 0), kEnd = trl::test::mibtime(2030, 1, 1, 0, 0);

// Names of every length the store takes, created through the store, with
// null slots between them.
TEST_F(QuietScanTest, QuietScanAgreesWithStrcmpOnStoredNamesOfEveryLength) {
    std::vector<std::string> names;
    for (std::size_t len = 1; len <= TRL_NAME_SIZE - 1; ++len)
        for (unsigned seed = 0; seed < 2; ++seed) {
            names.push_back(sample(len, seed));
            ASSERT_EQ(trl_create_time_range(names.back().c_str(), &kStart, &kEnd), TRL_OK);
            ASSERT_EQ(trl_create_time_range(("gap" + std::to_string(names.size())).c_str(), &kStart, &kEnd),
                      TRL_OK);
        }
    for (int i = 1; i < 2 * static_cast<int>(names.size()); i += 2)
        ASSERT_EQ(trl_del_time_range(g_time_range[i]->name), TRL_OK);
    for (const std::string &name : names) {
        SCOPED_TRACE(testing::Message() << "length " << name.size());
        expect_scans_agree_around(name);
    }
    expect_scans_agree("");
    expect_scans_agree(std::string(TRL_NAME_SIZE, 'n'));
}

// The application may write the exported table itself: records moved
// between slots, its own records put in, slots emptied behind the store's
// back. Every answer must stay the strcmp one.
TEST_F(QuietScanTest, QuietScanFollowsTheTableWrittenFromOutside) {
    for (const char *name : {"alpha", "beta", "gamma", "delta"})
        ASSERT_EQ(trl_create_time_range(name, &kStart, &kEnd), TRL_OK);  // slots 0..3
    trl_time_range *alpha = g_time_range[0], *beta = g_time_range[1], *gamma = g_time_range[2];
    trl_time_range *delta = g_time_range[3];
    const auto check_all = [] {
        for (const char *name : {"alpha", "beta", "gamma", "delta", "own", "", "alph", "alphaa"})
            expect_scans_agree(name);
    };

    // Swapped: each slot holds a record other than the one the store put there.
    g_time_range[0] = beta;
    g_time_range[1] = alpha;
    check_all();
    EXPECT_EQ(trl_lookup_time_range("alpha"), alpha);

    // A record of the application's own, with a name the store never saw,
    // and another with an empty name, which the store would refuse.
    g_time_range[2] = own("own", 'z');
    g_time_range[7] = own("", 'q');
    check_all();
    EXPECT_EQ(scan_for_name(name_key("own")), 2);
    EXPECT_EQ(scan_for_name(name_key("")), 7);
    EXPECT_EQ(scan_for_name(name_key("gamma")), -1);

    // Emptied behind the store's back, then a record put back where it was.
    g_time_range[3] = nullptr;
    check_all();
    EXPECT_EQ(scan_for_name(name_key("delta")), -1);
    g_time_range[3] = delta;
    g_time_range[2] = gamma;
    g_time_range[7] = nullptr;
    check_all();
    EXPECT_EQ(scan_for_name(name_key("gamma")), 2);
    EXPECT_EQ(scan_for_name(name_key("delta")), 3);

    // A second record of an equal name in an earlier slot wins.
    g_time_range[2] = own("delta", '\0');
    EXPECT_EQ(scan_for_name(name_key("delta")), 2);
    g_time_range[2] = gamma;
    g_time_range[0] = alpha;
    g_time_range[1] = beta;
    check_all();
}

// trl_time_range_init forgets every record without freeing it; names made
// again land in other slots, and the forgotten records, put back by hand,
// are found where the strcmp walk finds them.
TEST_F(QuietScanTest, QuietScanAfterTableResetAndRecreation) {
    for (const char *name : {"first", "second", "third"})
        ASSERT_EQ(trl_create_time_range(name, &kStart, &kEnd), TRL_OK);
    trl_time_range *old[3] = {g_time_range[0], g_time_range[1], g_time_range[2]};
    trl_time_range_init();
    for (const char *name : {"first", "second", "third"}) EXPECT_EQ(scan_for_name(name_key(name)), -1) << name;

    for (const char *name : {"third", "other", "first"})
        ASSERT_EQ(trl_create_time_range(name, &kStart, &kEnd), TRL_OK);  // slots 0..2
    EXPECT_EQ(scan_for_name(name_key("third")), 0);
    EXPECT_EQ(scan_for_name(name_key("first")), 2);
    EXPECT_EQ(scan_for_name(name_key("second")), -1);

    // The old records back in slots 1, 3 and 4: "second" now only there.
    trl_time_range *other = g_time_range[1];
    g_time_range[1] = old[0];
    g_time_range[3] = old[1];
    g_time_range[4] = old[2];
    for (const char *name : {"first", "second", "third", "other"}) expect_scans_agree(name);
    EXPECT_EQ(scan_for_name(name_key("first")), 1);
    EXPECT_EQ(scan_for_name(name_key("second")), 3);
    EXPECT_EQ(scan_for_name(name_key("other")), -1);

    // Deleting through the store empties the slot; a new name
    // then takes the lowest free slot.
    g_time_range[5] = other;
    ASSERT_EQ(trl_del_time_range("first"), TRL_OK);  // slot 1
    ASSERT_EQ(trl_create_time_range("fresh", &kStart, &kEnd), TRL_OK);
    EXPECT_EQ(scan_for_name(name_key("fresh")), 1);
    for (const char *name : {"first", "second", "third", "other", "fresh"}) expect_scans_agree(name);
}

// A failed allocation leaves the slot free: a record the
// application puts there afterwards is found, and the next creation takes
// the slot.
TEST_F(QuietScanTest, QuietScanAfterAFailedCreation) {
    ASSERT_EQ(trl_create_time_range("kept", &kStart, &kEnd), TRL_OK);
    trl::detail::alloc_fail_nth(1);
    EXPECT_EQ(trl_create_time_range("lost", &kStart, &kEnd), TRL_ERR_NOMEM);
    EXPECT_EQ(g_time_range[1], nullptr);
    EXPECT_EQ(scan_for_name(name_key("lost")), -1);

    g_time_range[1] = own("lost", '\0');
    EXPECT_EQ(scan_for_name(name_key("lost")), 1);
    g_time_range[1] = nullptr;

    ASSERT_EQ(trl_create_time_range("lost", &kStart, &kEnd), TRL_OK);
    EXPECT_EQ(scan_for_name(name_key("lost")), 1);
    EXPECT_EQ(scan_for_name(name_key("kept")), 0);
}

// A deleted record's memory often comes back for the next allocation of its
// size. Put by hand into the slot the deleted one held, a record there must
// be found by its own name, not passed over on what the slot held before.
TEST_F(QuietScanTest, QuietScanAfterARecordAddressComesBack) {
    ASSERT_EQ(trl_create_time_range("gone", &kStart, &kEnd), TRL_OK);  // slot 0
    ASSERT_EQ(trl_create_time_range("stay", &kStart, &kEnd), TRL_OK);  // slot 1
    ASSERT_EQ(trl_del_time_range("gone"), TRL_OK);
    g_time_range[0] = own("mine", '\0');  // often at the address "gone" had
    EXPECT_EQ(scan_for_name(name_key("mine")), 0);
    EXPECT_EQ(scan_for_name(name_key("gone")), -1);
    ASSERT_EQ(trl_create_time_range("back", &kStart, &kEnd), TRL_OK);  // slot 2
    trl_time_range *back = g_time_range[2];
    g_time_range[2] = nullptr;
    g_time_range[0] = back;
    EXPECT_EQ(scan_for_name(name_key("back")), 0);
    EXPECT_EQ(scan_for_name(name_key("gone")), -1);
    EXPECT_EQ(trl_lookup_time_range("back"), back);
    for (const char *name : {"gone", "stay", "back", "mine"}) expect_scans_agree(name);
}

// The scan takes slots four at a time and reads a stand-in record for each
// null slot. A match at every position of a step (the first and last steps
// included) must be found, behind records that agree with the asked name in
// the 8 window bytes but differ before them, and behind null slots.
TEST_F(QuietScanTest, QuietScanFindsAMatchAtEveryPositionOfAStep) {
    // Names of 7 characters and more compare all 8 window bytes; shorter ones
    // only some of them: one of each kind, each with a decoy of the same
    // window bytes and another first character.
    for (const std::string &name : {std::string("s-shared-window"), std::string("abc")}) {
        const std::string decoy = "X" + name.substr(1);
        for (int slot : {0, 1, 2, 3, 4, 5, 6, 7, 248, 249, 250, 251, 496, 497, 498, 499}) {
            SCOPED_TRACE(testing::Message() << "name " << name << ", slot " << slot);
            for (trl_time_range *&tr : g_time_range) tr = nullptr;
            // Decoys in every other slot before the match, nulls between, and
            // decoys after it too.
            for (int i = 0; i < TRL_TIME_RANGE_MAX; i += 2)
                if (i != slot) g_time_range[i] = own(decoy, '\0');
            g_time_range[slot] = own(name, '\0');
            expect_scans_agree(name);
            EXPECT_EQ(scan_for_name(name_key(name.c_str())), slot);
            // A second record of the name later in the same step, or in the
            // slot right after: the first still wins.
            if (slot + 1 < TRL_TIME_RANGE_MAX) {
                g_time_range[slot + 1] = own(name, 'q');
                EXPECT_EQ(scan_for_name(name_key(name.c_str())), slot);
                g_time_range[slot + 1] = nullptr;
            }
            // Only decoys left: no match anywhere.
            g_time_range[slot] = nullptr;
            EXPECT_EQ(scan_for_name(name_key(name.c_str())), -1);
            EXPECT_EQ(scan_for_name(name_key(decoy.c_str())), slot == 0 ? 2 : 0);
        }
    }
    for (trl_time_range *&tr : g_time_range) tr = nullptr;
}

// A null slot reads as a record whose name field is all 0xff bytes: names
// made of those bytes, of every length, must still be found only where a
// record of theirs lies, and never in a null slot.
TEST_F(QuietScanTest, QuietScanNeverMatchesANullSlot) {
    for (std::size_t len = 0; len < TRL_NAME_SIZE; ++len) {
        const std::string name(len, '\xff');
        SCOPED_TRACE(testing::Message() << "length " << len);
        for (trl_time_range *&tr : g_time_range) tr = nullptr;
        EXPECT_EQ(scan_for_name(name_key(name.c_str())), -1);
        // A longer name of the same bytes, where one fits the field.
        if (len + 1 < TRL_NAME_SIZE) g_time_range[3] = own(name + "x", '\xff');
        g_time_range[TRL_TIME_RANGE_MAX - 1] = own(name, '\xff');
        expect_scans_agree(name);
        EXPECT_EQ(scan_for_name(name_key(name.c_str())), TRL_TIME_RANGE_MAX - 1);
    }
    for (trl_time_range *&tr : g_time_range) tr = nullptr;
}

}  // namespace
