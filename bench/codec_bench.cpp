// Case 6, codec half: encoding a full period message (header and 100 period
// records) and parsing it back as the receiving side does (header decode,
// then the period parser with a callback that takes each record).
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

#include "bench_common.h"

namespace {

// A time range with 100 periods, linked by hand: the encoder only reads records.
struct FullRange {
    trl_time_range range{};
    std::vector<trl_period> periods;

    FullRange() : periods(TRL_PERIOD_MAX) {
        trl_bench::table_name(range.name, 7);
        range.start = trl_bench::window_start();
        range.end = trl_bench::window_end();
        for (int k = 0; k < TRL_PERIOD_MAX; ++k) {
            periods[k] = trl_bench::missing_period(k, 12);
            periods[k].index = static_cast<uint64_t>(TRL_PERIOD_MAX - k);
            periods[k].next = k + 1 < TRL_PERIOD_MAX ? &periods[k + 1] : nullptr;
        }
        range.periods = periods.data();
        range.period_count = TRL_PERIOD_MAX;
    }
};

// Encodes header and payload the way a sender frames one message; returns its length.
uint16_t encode_message(const trl_time_range &range, std::array<uint8_t, TR_MSG_MAX_LEN> &buf) {
    uint8_t *cursor = buf.data() + TR_MSG_HEADER_LEN;
    uint16_t room = TR_MSG_MAX_LEN - TR_MSG_HEADER_LEN;
    const int32_t payload = tr_encode_tr_periods(&cursor, &room, &range);
    tr_msg_header header{};
    header.type = TR_MSG_PERIOD_UPDATE;
    header.len = static_cast<uint16_t>(payload + TR_MSG_HEADER_LEN);
    header.seq = 1;
    cursor = buf.data();
    room = TR_MSG_MAX_LEN;
    tr_encode_header(&cursor, &room, &header);
    return header.len;
}

int32_t take_record(const tr_msg_header *, tr_client_handler *, void *record) {
    benchmark::DoNotOptimize(static_cast<tr_period_msg *>(record)->end_day);
    return 0;
}

void BM_EncodePeriodMessage(benchmark::State &state) {
    FullRange full;
    std::array<uint8_t, TR_MSG_MAX_LEN> buf{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(encode_message(full.range, buf));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            (TR_MSG_HEADER_LEN + TR_PERIOD_HEAD_LEN + TRL_PERIOD_MAX * TR_PERIOD_RECORD_LEN));
}
BENCHMARK(BM_EncodePeriodMessage);

void BM_ParsePeriodMessage(benchmark::State &state) {
    FullRange full;
    std::array<uint8_t, TR_MSG_MAX_LEN> buf{};
    const uint16_t len = encode_message(full.range, buf);
    for (auto _ : state) {
        uint8_t *cursor = buf.data();
        uint16_t room = len;
        tr_msg_header header{};
        tr_decode_header(&cursor, &room, &header);
        const int32_t r = tr_parse_period(&cursor, &room, &header, nullptr, take_record);
        if (r != 0) state.SkipWithError("period message did not parse");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * len);
}
BENCHMARK(BM_ParsePeriodMessage);

}  // namespace
