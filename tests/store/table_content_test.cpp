// The exported table written by the application itself: records renamed in
// place, swapped between slots, replaced by records of its own, or slots
// emptied behind the store's back. Every operation that searches a name must
// answer from what the table holds at that moment (first equal name in slot
// order), whatever the store saw before, whichever names were asked for
// earlier, and with the detail switch off or on.
#include <gmock/gmock.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "support/store_fixture.h"
#include "support/zone_guard.h"

namespace {

using namespace trl::test;

// The records the store makes at the start of every case, slot by slot. The
// last one shares its final eight bytes with "Ysame-window-tail", so only
// the full comparison tells the two apart.
const char *const kStoreNames[] = {"alpha", "beta", "gamma", "Xsame-window-tail"};
constexpr int kStoreCount = 4;

// Each record's window is one whole year of its own, so a question about the
// middle of that year is inside only for the record it names.
unsigned year_of(const trl_time_range *tr) { return (unsigned{tr->start.octet[0]} << 8) | tr->start.octet[1]; }
trl_mibtime year_start(unsigned year) { return mibtime(year, 1, 1, 0, 0); }
trl_mibtime year_end(unsigned year) { return mibtime(year, 12, 31, 23, 59); }

// The answer by definition: the first slot whose name equals `asked`.
int first_equal_slot(const char *asked) {
    for (int i = 0; i < TRL_TIME_RANGE_MAX; ++i)
        if (g_time_range[i] != nullptr && std::strcmp(g_time_range[i]->name, asked) == 0) return i;
    return -1;
}

class TableContentTest;

struct ContentCase {
    const char *what;
    std::function<void(TableContentTest &)> change;  // writes g_time_range directly
    const char *asked;
    int slot;  // where the name is now, -1 for nowhere
};

void PrintTo(const ContentCase &c, std::ostream *os) { *os << c.what; }

class TableContentTest : public StoreTest, public ::testing::WithParamInterface<std::tuple<ContentCase, int>> {
public:
    // A record of the test's own with a window in `year`; never counted and
    // never freed by the store.
    trl_time_range *own(const char *name, unsigned year) {
        auto tr = std::make_unique<trl_time_range>();
        std::memset(tr.get(), 0, sizeof *tr);
        std::strncpy(tr->name, name, sizeof tr->name - 1);
        tr->start = year_start(year);
        tr->end = year_end(year);
        owned_.push_back(std::move(tr));
        return owned_.back().get();
    }
    trl_time_range *made(int k) { return made_[k]; }
    void rename(int slot, const char *name) {
        std::memset(g_time_range[slot]->name, 0, sizeof g_time_range[slot]->name);
        std::strcpy(g_time_range[slot]->name, name);
    }

protected:
    void SetUp() override {
        StoreTest::SetUp();
        for (int k = 0; k < kStoreCount; ++k) {
            const trl_mibtime s = year_start(2020 + k), e = year_end(2020 + k);
            ASSERT_EQ(trl_create_time_range(kStoreNames[k], &s, &e), TRL_OK);
            made_[k] = g_time_range[k];
        }
    }

    void TearDown() override {
        // The test's own records out first, the store's back in empty slots;
        // then every slot is deleted in order, so each name deleted is that
        // of its own slot.
        for (trl_time_range *&slot : g_time_range)
            for (const auto &mine : owned_)
                if (slot == mine.get()) slot = nullptr;
        for (trl_time_range *tr : made_) {
            bool present = false;
            for (trl_time_range *slot : g_time_range) present = present || slot == tr;
            for (int i = 0; !present && i < TRL_TIME_RANGE_MAX; ++i)
                if (g_time_range[i] == nullptr) {
                    g_time_range[i] = tr;
                    present = true;
                }
        }
        for (trl_time_range *tr : g_time_range) {
            if (tr != nullptr) {
                EXPECT_EQ(trl_del_time_range(tr->name), TRL_OK);
            }
        }
        StoreTest::TearDown();
    }

private:
    trl_time_range *made_[kStoreCount] = {};
    std::vector<std::unique_ptr<trl_time_range>> owned_;
    trl::test::ZoneGuard zone_{"UTC0"};   // every test starts in UTC
};

time_t utc_noon(unsigned year) {
    struct tm t {};
    t.tm_year = static_cast<int>(year) - 1900;
    t.tm_mon = 5;
    t.tm_mday = 15;
    t.tm_hour = 12;
    return timegm(&t);
}

TEST_P(TableContentTest, EverySearchAnswersFromTheTableAsItIsNow) {
    const ContentCase &c = std::get<0>(GetParam());
    const int detail = std::get<1>(GetParam());

    // Every name asked for once before the change, so that anything the
    // store could have remembered from those answers is there to mislead.
    for (const char *name : {"alpha", "beta", "gamma", "Xsame-window-tail", "delta", "Ysame-window-tail"}) {
        trl_mibtime v = mibtime(2000, 1, 1, 0, 0);
        (void)trl_lookup_time_range(name);
        (void)trl_is_datetime_in_time_range(name, &v, 1);
    }
    c.change(*this);
    trl::detail::set_detail_debug(static_cast<uint8_t>(detail));
    clear_lines();

    ASSERT_EQ(first_equal_slot(c.asked), c.slot) << "the case's own expectation";
    trl_time_range *want = c.slot < 0 ? nullptr : g_time_range[c.slot];
    std::vector<trl_time_range *> others;
    std::vector<unsigned> other_years;
    for (trl_time_range *tr : g_time_range)
        if (tr != nullptr && tr != want) {
            others.push_back(tr);
            other_years.push_back(year_of(tr));
        }

    EXPECT_EQ(trl_lookup_time_range(c.asked), want);

    // Both membership entry points, in the middle of the found record's
    // year: inside for it, outside for any other record.
    const unsigned year = want != nullptr ? year_of(want) : 2020;
    trl_mibtime value = mibtime(year, 6, 15, 12, 0);
    clear_lines();
    EXPECT_EQ(trl_is_datetime_in_time_range(c.asked, &value, 1), want != nullptr ? TRL_IN_RANGE : TRL_RANGE_ERROR);
    if (detail != 0) {
        // One slot line for each non-null slot up to the one found.
        std::vector<std::string> expected;
        for (int i = 0; i < TRL_TIME_RANGE_MAX; ++i) {
            if (g_time_range[i] == nullptr) continue;
            expected.push_back(std::string("[TRL]:Time range: ") + c.asked + ", g_time_range[" + std::to_string(i) +
                               "]: " + g_time_range[i]->name + "\n");
            if (i == c.slot) break;
        }
        std::vector<std::string> slot_lines;
        for (const std::string &line : lines())
            if (line.rfind("[TRL]:Time range: ", 0) == 0) slot_lines.push_back(line);
        EXPECT_EQ(slot_lines, expected);
    } else {
        EXPECT_THAT(lines(), ::testing::IsEmpty());
    }
    const time_t noon = utc_noon(year);
    EXPECT_EQ(trl_is_time_in_time_range(c.asked, &noon), want != nullptr ? TRL_IN_RANGE : TRL_RANGE_ERROR);

    // Periods: created on the found record, deleted from it again.
    trl_period req = period_req(TRL_PERIOD_DAYS, 0x7f, 7, tod(8, 0), tod(9, 0));
    int32_t code = -1;
    trl_period *p = trl_create_period(c.asked, &req, &code);
    if (want != nullptr) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(code, TRL_OK);
        EXPECT_EQ(want->periods, p);
        EXPECT_EQ(want->period_count, 1);
        trl_mibtime ps = p->start;
        EXPECT_EQ(trl_del_period(c.asked, p->index, p->type, p->weekdays, p->end_day, &ps, &p->end), TRL_OK);
        EXPECT_EQ(want->periods, nullptr);
        EXPECT_EQ(want->period_count, 0);
    } else {
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(code, TRL_ERR_NOT_FOUND);
        trl_mibtime s = tod(8, 0), e = tod(9, 0);
        EXPECT_EQ(trl_del_period(c.asked, 0, TRL_PERIOD_DAYS, 0x7f, 7, &s, &e), TRL_ERR_NOT_FOUND);
    }
    for (const trl_time_range *tr : others) EXPECT_EQ(tr->periods, nullptr);

    // Set: the found record takes the new window, no other record changes.
    const trl_mibtime s = year_start(2040), e = year_end(2040);
    EXPECT_EQ(trl_time_range_set(c.asked, &s, &e), want != nullptr ? TRL_OK : TRL_ERR_NOT_FOUND);
    if (want != nullptr) {
        EXPECT_EQ(year_of(want), 2040u);
    }
    for (std::size_t k = 0; k < others.size(); ++k) EXPECT_EQ(year_of(others[k]), other_years[k]);
    trl::detail::set_detail_debug(0);
}

const ContentCase kContentCases[] = {
    {"renamed in place, asked by its new name", [](TableContentTest &t) { t.rename(1, "delta"); }, "delta", 1},
    {"renamed in place, asked by its old name", [](TableContentTest &t) { t.rename(1, "delta"); }, "beta", -1},
    {"renamed to the name of a later slot", [](TableContentTest &t) { t.rename(0, "gamma"); }, "gamma", 0},
    {"renamed to the name of an earlier slot", [](TableContentTest &t) { t.rename(2, "alpha"); }, "alpha", 0},
    {"earlier twin renamed away",
     [](TableContentTest &t) {
         t.rename(2, "alpha");
         t.rename(0, "zeta");
     },
     "alpha", 2},
    {"renamed with the same final bytes", [](TableContentTest &t) { t.rename(3, "Ysame-window-tail"); },
     "Ysame-window-tail", 3},
    {"renamed with the same final bytes, old name", [](TableContentTest &t) { t.rename(3, "Ysame-window-tail"); },
     "Xsame-window-tail", -1},
    {"two slots swapped",
     [](TableContentTest &t) {
         g_time_range[0] = t.made(1);
         g_time_range[1] = t.made(0);
     },
     "alpha", 1},
    {"replaced by a record of the application",
     [](TableContentTest &t) { g_time_range[1] = t.own("beta", 2031); }, "beta", 1},
    {"own record under a new name in a free slot",
     [](TableContentTest &t) { g_time_range[7] = t.own("omega", 2032); }, "omega", 7},
    {"own twin before the store's record",
     [](TableContentTest &t) {
         g_time_range[2] = t.own("gamma", 2033);
         g_time_range[9] = t.made(2);
     },
     "gamma", 2},
    {"slot emptied behind the store's back", [](TableContentTest &) { g_time_range[2] = nullptr; },
     "gamma", -1},
    {"record moved to a later slot",
     [](TableContentTest &t) {
         g_time_range[3] = nullptr;
         g_time_range[450] = t.made(3);
     },
     "Xsame-window-tail", 450},
};

std::string case_name(const ::testing::TestParamInfo<std::tuple<ContentCase, int>> &info) {
    std::string name;
    for (const char *c = std::get<0>(info.param).what; *c != '\0'; ++c)
        name.push_back(std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_');
    return name + (std::get<1>(info.param) != 0 ? "_detail_on" : "_detail_off");
}

INSTANTIATE_TEST_SUITE_P(Changes, TableContentTest,
                         ::testing::Combine(::testing::ValuesIn(kContentCases), ::testing::Values(0, 1)), case_name);

}  // namespace
