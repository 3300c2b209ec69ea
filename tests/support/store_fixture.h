// Shared test support for the store, membership and show tests: a fixture
// that sets up the lock and the lists without starting a client, captures
// log lines, builds date-times and periods, snapshots the whole store, and
// runs an operation under every allocation failure it can meet.
#ifndef TRL_TESTS_SUPPORT_STORE_FIXTURE_H
#define TRL_TESTS_SUPPORT_STORE_FIXTURE_H

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "base/trl_alloc.h"
#include "base/trl_log.h"
#include "support/log_capture.h"
#include "support/mibtime_build.h"
#include "trl.h"
#include "zt_log.h"

namespace trl::test {

inline std::array<uint8_t, 8> bytes(const trl_mibtime &v) {
    std::array<uint8_t, 8> b{};
    std::memcpy(b.data(), v.octet, 8);
    return b;
}

// A period request (mibtime_build.h's period), under the name the store's
// tests give it beside their fixtures' own period() that creates one.
inline trl_period period_req(uint32_t type, uint32_t weekdays, uint32_t end_day, trl_mibtime start, trl_mibtime end,
                             uint64_t index = 0) {
    return period(type, weekdays, end_day, start, end, index);
}

// The whole observable store: table, periods, bound names, counters.
struct StoreSnapshot {
    using PeriodRow = std::tuple<const void *, uint64_t, uint32_t, uint32_t, uint32_t, std::array<uint8_t, 8>,
                                 std::array<uint8_t, 8>>;
    using RangeRow = std::tuple<int, const void *, std::string, std::array<uint8_t, 8>, std::array<uint8_t, 8>,
                                int32_t, std::vector<PeriodRow>>;
    using ApplyRow = std::tuple<const void *, std::string, int32_t, uint8_t>;
    std::vector<RangeRow> ranges;
    std::vector<ApplyRow> applied;
    std::vector<const void *> applied_backwards;
    std::array<uint32_t, TRL_MTYPE_COUNT> mem_count{};
    uint32_t resend_count = 0;

    bool operator==(const StoreSnapshot &o) const {
        return ranges == o.ranges && applied == o.applied && applied_backwards == o.applied_backwards &&
               mem_count == o.mem_count && resend_count == o.resend_count;
    }
};

inline StoreSnapshot snapshot() {
    StoreSnapshot s;
    for (int i = 0; i < TRL_TIME_RANGE_MAX; ++i) {
        const trl_time_range *tr = g_time_range[i];
        if (tr == nullptr) continue;
        std::vector<StoreSnapshot::PeriodRow> periods;
        for (const trl_period *p = tr->periods; p != nullptr; p = p->next)
            periods.emplace_back(p, p->index, p->type, p->weekdays, p->end_day, bytes(p->start), bytes(p->end));
        s.ranges.emplace_back(i, tr, std::string(tr->name, sizeof tr->name), bytes(tr->start), bytes(tr->end),
                              tr->period_count, periods);
    }
    trl_apply_list *head = &g_trl_top.apply_list;
    const void *sentinel = head;
    for (const trl_apply_info *e = head->next; static_cast<const void *>(e) != sentinel; e = e->next)
        s.applied.emplace_back(e, std::string(e->name, sizeof e->name), e->refcnt, e->need_resend);
    for (const trl_apply_info *e = head->prev; static_cast<const void *>(e) != sentinel; e = e->prev)
        s.applied_backwards.push_back(e);
    for (int k = 0; k < TRL_MTYPE_COUNT; ++k) s.mem_count[k] = g_trl_top.mem_count[k];
    s.resend_count = g_trl_top.resend_count;
    return s;
}

// Makes the 1st, 2nd, ... allocation of `op` fail until `op` succeeds; after
// each failure the store must be exactly as before. `op` returns true on
// success. Returns how many allocations the successful run needed at most.
template <class Op>
void expect_alloc_failures_change_nothing(Op op) {
    for (unsigned n = 1; n <= 64; ++n) {
        const StoreSnapshot before = snapshot();
        const unsigned long calls_before = trl::detail::alloc_calls();
        trl::detail::alloc_fail_nth(n);
        const bool ok = op();
        trl::detail::alloc_fail_nth(0);
        if (ok) return;
        ASSERT_GE(trl::detail::alloc_calls() - calls_before, n) << "failed without reaching allocation " << n;
        ASSERT_TRUE(snapshot() == before) << "allocation " << n << " failed and changed the store";
    }
    FAIL() << "operation never completed";
}

// Lock and lists set up as trl_init would, without a client; switches off;
// log lines captured while the fixture exists. Frees whatever the test left
// in the store.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        pthread_mutexattr_t attr;
        ASSERT_EQ(pthread_mutexattr_init(&attr), 0);
        ASSERT_EQ(pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE), 0);
        ASSERT_EQ(pthread_mutex_init(&g_trl_top.lock, &attr), 0);
        pthread_mutexattr_destroy(&attr);
        trl_lib_init();
        trl_time_range_init();
        trl::detail::set_msg_debug(0);
        trl::detail::set_detail_debug(0);
        trl::detail::alloc_fail_nth(0);
    }

    void TearDown() override {
        trl::detail::set_detail_debug(0);
        for (trl_time_range *tr : g_time_range)
            if (tr != nullptr) trl_del_time_range(tr->name);
        while (!trl_apply_empty()) {
            trl_apply_info *e = g_trl_top.apply_list.next;
            e->refcnt = 1;
            trl_del_apply_info(e);
        }
        for (int k = 0; k < TRL_MTYPE_COUNT; ++k)
            if (k != TRL_MTYPE_OTHER) {
                EXPECT_EQ(g_trl_top.mem_count[k], 0u) << "counter " << k;
            }
        pthread_mutex_destroy(&g_trl_top.lock);
    }

    static bool trl_apply_empty() {
        return static_cast<const void *>(g_trl_top.apply_list.next) == static_cast<const void *>(&g_trl_top.apply_list);
    }

    void detail_on() { trl::detail::set_detail_debug(1); }
    std::vector<std::string> lines() const { return log_.lines(); }
    void clear_lines() { log_.clear(); }

    LogCapture log_;
};

// printf of a pointer the way the library formats it.
inline std::string fmt_ptr(const char *format, const void *p) {
    char buf[128];
    std::snprintf(buf, sizeof buf, format, p);
    return buf;
}

}  // namespace trl::test

#endif  // TRL_TESTS_SUPPORT_STORE_FIXTURE_H
