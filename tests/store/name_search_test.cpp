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

#include "store/store_fixture.h"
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
class NameScanTest : public trl_test::StoreTest {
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

// The store's search remembers the last slot found; whatever happens to
// that slot afterwards, every answer must stay the scan's.
TEST_F(NameScanTest, RememberedSlotNeverOutlivesItsName) {
    const trl_mibtime s = trl_test::mt(2020, 1, 1, 0, 0), e = trl_test::mt(2030, 1, 1, 0, 0);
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
    trl_period req = trl_test::period_req(TRL_PERIOD_DAYS, 1, 7, trl_test::tod(8, 0), trl_test::tod(9, 0));
    int32_t code = -1;
    ASSERT_NE(trl_create_period("beta", &req, &code), nullptr);
    EXPECT_EQ(g_time_range[1]->period_count, 1);
    EXPECT_EQ(trl_create_period("gamma", &req, &code), nullptr);
    EXPECT_EQ(code, TRL_ERR_NOT_FOUND);
    for (trl_time_range *tr : g_time_range)
        if (tr != nullptr) trl_del_time_range(tr->name);
}

}  // namespace
