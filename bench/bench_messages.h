// The whole table as the server pushes it, framed once per process: 500
// time-range updates, then one period update of 100 periods per range; and
// the completion test a sync waits on.
#ifndef TRL_BENCH_BENCH_MESSAGES_H
#define TRL_BENCH_BENCH_MESSAGES_H

#include <cstdint>
#include <vector>

#include "bench_common.h"
#include "bench_rig.h"
#include "support/tr_test_server.h"
#include "trl.h"

namespace trl_bench {

using Message = std::vector<uint8_t>;

constexpr uint32_t kTableRanges = TRL_TIME_RANGE_MAX;
constexpr uint32_t kTablePeriods = TRL_TIME_RANGE_MAX * TRL_PERIOD_MAX;

// The 100 periods of every range: set 0 is the one a sync sends, set 1 the
// one a reload replaces it with (every period differs from every one of set 0).
inline std::vector<trl_period> period_set(int set) {
    std::vector<trl_period> periods;
    for (int k = 0; k < TRL_PERIOD_MAX; ++k) {
        trl_period p = missing_period(k, 12);
        if (set == 1) p.end = mibtime(0, 0, 0, p.end.octet[4], 58);
        periods.push_back(p);
    }
    return periods;
}

// All range updates first, so that every period message finds its range.
inline std::vector<Message> table_messages() {
    trl::test::TestServer &server = test_server();
    std::vector<Message> out;
    char name[TRL_NAME_SIZE];
    for (uint32_t slot = 0; slot < kTableRanges; ++slot) {
        table_name(name, static_cast<int>(slot));
        out.push_back(server.frame(TR_MSG_TIME_RANGE_UPDATE,
                                   trl::test::TestServer::encode_time_range(name, window_start(), window_end())));
    }
    const std::vector<trl_period> periods = period_set(0);
    for (uint32_t slot = 0; slot < kTableRanges; ++slot) {
        table_name(name, static_cast<int>(slot));
        out.push_back(server.frame(TR_MSG_PERIOD_UPDATE, trl::test::TestServer::encode_periods(name, periods)));
    }
    return out;
}

inline const std::vector<Message> &full_table_messages() {
    static const std::vector<Message> m = table_messages();
    return m;
}

inline bool table_complete() {
    return __atomic_load_n(&g_trl_top.mem_count[TRL_MTYPE_TIME_RANGE], __ATOMIC_ACQUIRE) == kTableRanges &&
           __atomic_load_n(&g_trl_top.mem_count[TRL_MTYPE_PERIOD], __ATOMIC_ACQUIRE) == kTablePeriods;
}

}  // namespace trl_bench

#endif  // TRL_BENCH_BENCH_MESSAGES_H
