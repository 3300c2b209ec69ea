// Writes the seed corpus: valid messages made with the library's own
// encoders, plus the edge cases worth starting from (empty, short,
// over-announced). Each seed is one byte that picks the callback's
// behaviour, then the bytes. Usage: make_corpus DIR (writes DIR/<target>/*).
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "trl.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Set in main before the first call to seed, which builds each path from it.
std::string g_dir;

// Replaces a file of the same name. One that cannot be opened is reported and skipped, and the
// remaining seeds are still written.
void seed(const char *target, const char *name, uint8_t mode, const Bytes &bytes) {
    std::string dir = g_dir + "/" + target;
    // The result is ignored because the directory usually exists from an earlier seed; a real
    // failure shows up when the file is opened. mkdir creates one level only, so main makes the
    // root first.
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        return;
    }
    std::fputc(mode, f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Runs an encoder into a fresh buffer and keeps what it wrote.
template <typename Fn>
Bytes encoded(Fn fn, uint16_t room = TR_MSG_MAX_LEN - TR_MSG_HEADER_LEN) {
    // The buffer is exactly as large as the room the encoder is told about. A negative result
    // leaves an empty seed, otherwise the buffer shrinks to the bytes written.
    Bytes buf(room);
    uint8_t *cursor = buf.data();
    uint16_t left = room;
    int32_t n = fn(&cursor, &left);
    buf.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return buf;
}

// The length field covers header and payload together, so a 49-byte time range payload gives 16 +
// 49 = 65.
Bytes message(uint16_t type, const Bytes &payload, uint32_t seq) {
    tr_msg_header h{0, 0, type, static_cast<uint16_t>(TR_MSG_HEADER_LEN + payload.size()), seq};
    Bytes m = encoded([&](uint8_t **c, uint16_t *r) { return tr_encode_header(c, r, &h); }, TR_MSG_HEADER_LEN);
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    g_dir = argv[1];
    mkdir(g_dir.c_str(), 0755);

    // The first 0 is the reserved word, which the encoded payload does not contain.
    tr_lib_show_msg show{0, 1};
    tr_lib_debug_msg debug{0, 2, 1};
    // Value initialisation zeroes both dates and the rest of the name, so the seed's bytes are the
    // same on every run.
    tr_time_range_msg bind{};
    std::strcpy(bind.name, "abc");
    tr_time_range_msg update{};
    std::strcpy(update.name, "office-hours");
    // 0x07 and 0xea are the year 2026, high byte first; the range runs from the start of 1 January
    // to the last second of 31 December.
    update.start = trl_mibtime{{0x07, 0xea, 1, 1, 0, 0, 0, 0}};
    update.end = trl_mibtime{{0x07, 0xea, 12, 31, 23, 59, 59, 9}};
    tr_client_info_msg info{};
    std::strcpy(info.name, "demo-app");
    info.pid = 4242;
    info.flags = 1;

    trl_period periods[3]{};
    // Each record differs, so a mix-up between them would show: the weekday masks are 0x1f, 0x0f
    // and 0x07, the hours 8 to 17, 9 to 18 and 10 to 19, and the last is a span. The array
    // elements are chained through next, ending in null.
    for (int i = 0; i < 3; ++i) {
        periods[i].type = i == 2 ? TRL_PERIOD_SPAN : TRL_PERIOD_DAYS;
        periods[i].weekdays = 0x1fu >> i;
        periods[i].end_day = 7;
        periods[i].start.octet[4] = static_cast<uint8_t>(8 + i);
        periods[i].end.octet[4] = static_cast<uint8_t>(17 + i);
        periods[i].next = i < 2 ? &periods[i + 1] : nullptr;
    }
    trl_time_range range{};
    std::strcpy(range.name, "office-hours");
    range.periods = periods;
    // Set by hand, so it has to match the length of the chain above.
    range.period_count = 3;
    trl_time_range empty{};
    std::strcpy(empty.name, "empty");

    const Bytes show_p = encoded([&](uint8_t **c, uint16_t *r) { return tr_encode_lib_show(c, r, &show); });
    const Bytes debug_p = encoded([&](uint8_t **c, uint16_t *r) { return tr_encode_lib_debug(c, r, &debug); });
    const Bytes bind_p = encoded([&](uint8_t **c, uint16_t *r) { return tr_encode_time_range(c, r, &bind); });
    const Bytes update_p = encoded([&](uint8_t **c, uint16_t *r) { return tr_encode_time_range(c, r, &update); });
    const Bytes info_p = encoded([&](uint8_t **c, uint16_t *r) { return tr_encode_client_info(c, r, &info); });
    const Bytes list_p = encoded([&](uint8_t **c, uint16_t *r) { return tr_encode_tr_periods(c, r, &range); });
    const Bytes one_p = encoded([&](uint8_t **c, uint16_t *r) { return tr_encode_period(c, r, &range, &periods[1]); });
    const Bytes empty_p = encoded([&](uint8_t **c, uint16_t *r) { return tr_encode_tr_periods(c, r, &empty); });
    // The list cut after two records: the count still says three.
    const Bytes cut_p = encoded([&](uint8_t **c, uint16_t *r) { return tr_encode_tr_periods(c, r, &range); }, 100);
    Bytes unterminated = update_p;
    // Overwrites the whole name field, including the byte that held its terminator, so the parser
    // has to cut the name itself.
    std::memset(unterminated.data(), 'n', TRL_NAME_SIZE);

    seed("lib_show", "table", 0, show_p);
    seed("lib_show", "stat-no-callback", 3, Bytes{0, 0, 0, 2});
    // One byte less than the show type needs, so the parser must refuse it and consume nothing.
    seed("lib_show", "short", 1, Bytes{0, 0, 0});
    seed("lib_debug", "both-on", 0, debug_p);
    // Debug type 9 and op 0, with a callback that returns a negative value.
    seed("lib_debug", "negative", 2, Bytes{0, 0, 0, 9, 0, 0, 0, 0});
    seed("client_info", "demo-app", 0, info_p);
    seed("client_info", "positive", 1, info_p);
    seed("time_range", "bind-abc", 0, bind_p);
    seed("time_range", "update-positive", 1, update_p);
    seed("time_range", "unterminated-name", 2, unterminated);
    seed("period", "three", 0, list_p);
    seed("period", "one", 1, one_p);
    seed("period", "count-zero", 0, empty_p);
    seed("period", "cut", 0, cut_p);
    seed("period", "negative", 2, list_p);
    // The head still announces three periods but no record follows: the harness expects -1 with
    // the head consumed.
    seed("period", "head-only", 3, Bytes(list_p.begin(), list_p.begin() + TR_PERIOD_HEAD_LEN));

    // These seeds hold whole messages, so the harness decodes the header first and picks the
    // payload parser by its type.
    seed("header", "bind-abc", 0, message(TR_MSG_BIND_TIME_RANGE, bind_p, 1));
    seed("header", "client-info", 0, message(TR_MSG_CLIENT_INFO, info_p, 2));
    seed("header", "time-range-update", 1, message(TR_MSG_TIME_RANGE_UPDATE, update_p, 3));
    seed("header", "period-update", 0, message(TR_MSG_PERIOD_UPDATE, list_p, 4));
    seed("header", "period-del-cut", 0, message(TR_MSG_PERIOD_DEL, cut_p, 5));
    seed("header", "lib-debug", 0, message(TR_MSG_LIB_DEBUG, debug_p, 6));
    seed("header", "lib-show", 3, message(TR_MSG_LIB_SHOW, show_p, 7));
    // Leaves the period parser a room of 0, too short even for the head.
    seed("header", "period-header-only", 0, message(TR_MSG_PERIOD_UPDATE, Bytes{}, 8));
    seed("header", "unknown-type", 0, message(9, Bytes{1, 2, 3}, 9));
    return 0;
}
