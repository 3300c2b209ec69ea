// The memory statistics printed on the loop thread while application
// threads bind and unbind, which changes the apply-info counter: every
// counter line stays well formed and in range, and (under ThreadSanitizer)
// the counters are read without a data race.
#include <gmock/gmock.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/store_fixture.h"
#include "base/trl_lock.h"

namespace {

using namespace trl::test;

class ShowThreadsTest : public StoreTest {};

TEST_F(ShowThreadsTest, StatisticsDuringBindTraffic) {
    clear_lines();
    std::strcpy(g_trl_top.info.name, "demo");

    std::atomic<bool> stop{false};
    std::vector<std::thread> binders;
    for (int t = 0; t < 2; ++t)
        binders.emplace_back([&stop, t] {
            char name[TRL_NAME_SIZE];
            std::snprintf(name, sizeof name, "bound-%d", t);
            while (!stop.load()) {
                trl::detail::LibraryLock lock;
                trl_apply_info *e = trl_add_apply_info(name, &g_trl_top.apply_list);
                if (e != nullptr) trl_del_apply_info(e);
            }
        });
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) trl_show_stat();
    stop.store(true);
    for (auto &th : binders) th.join();
    const std::vector<std::string> stat = lines();

    ASSERT_EQ(stat.size(), static_cast<std::size_t>(kRounds) * 7);
    for (std::size_t i = 0; i < stat.size(); i += 7) {
        ASSERT_EQ(stat[i], "demo memory statistics:\n");
        unsigned apply = 99;
        ASSERT_EQ(std::sscanf(stat[i + 4].c_str(), "TRL_MTYPE_APPLY_INFO : %u", &apply), 1)
            << stat[i + 4];
        EXPECT_LE(apply, 2u) << "two binders hold at most one entry each";
        EXPECT_EQ(stat[i + 1], "TRL_MTYPE_FIRST      : 0\n");
        EXPECT_EQ(stat[i + 6], "TRL_MTYPE_LAST       : 0\n");
    }
}

}  // namespace
