// Membership questions from several threads while another thread changes
// the store under the library lock and flips the detail switch: answers
// stay valid and nothing races.
#include <gmock/gmock.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "support/store_fixture.h"
#include "base/trl_lock.h"

namespace {

using namespace trl::test;

class MembershipThreadsTest : public StoreTest {};

TEST_F(MembershipThreadsTest, QuestionsDuringUpdates) {
    // The detail lines of four askers are far too many to keep.
    log_.keep_lines(false);
    {
        trl::detail::LibraryLock lock;
        const trl_mibtime s = mibtime(1970, 1, 1, 0, 0), e = mibtime(9999, 12, 31, 23, 59);
        ASSERT_EQ(trl_create_time_range("shared", &s, &e), TRL_OK);
    }
    // The C library guards its time-zone state with a lock of its own that
    // the thread checker cannot see, and without TZ it reloads that state on
    // every tzset. With TZ set, one question loads it for good.
    setenv("TZ", "UTC0", 1);
    const time_t warm = time(nullptr);
    ASSERT_NE(trl_is_time_in_time_range("shared", &warm), 2);

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> askers;
    for (int t = 0; t < 4; ++t)
        askers.emplace_back([&] {
            const time_t now = time(nullptr);
            while (!stop.load()) {
                const int rc = trl_is_time_in_time_range("shared", &now);
                if (rc != 0 && rc != 1) bad.fetch_add(1);
            }
        });
    for (int round = 0; round < 300; ++round) {
        trl::detail::set_detail_debug(static_cast<uint8_t>(round & 1));
        trl::detail::LibraryLock lock;
        trl_period req = period_req(TRL_PERIOD_DAYS, 0x7f, 7, tod(0, 0), tod(round % 24, 0));
        int32_t code = -1;
        trl_period *p = trl_create_period("shared", &req, &code);
        if (p != nullptr && round % 3 == 0) {
            trl_mibtime ps = p->start, pe = p->end;
            trl_del_period("shared", p->index, p->type, p->weekdays, p->end_day, &ps, &pe);
        }
        if (round % 50 == 49) {
            const trl_mibtime s = mibtime(1970, 1, 1, 0, 0), e = mibtime(9999, 12, 31, 23, 59);
            trl_del_time_range("shared");
            trl_create_time_range("shared", &s, &e);
        }
    }
    stop.store(true);
    for (auto &th : askers) th.join();
    trl::detail::set_detail_debug(0);
    EXPECT_EQ(bad.load(), 0);
    log_.keep_lines(true);
}

}  // namespace
