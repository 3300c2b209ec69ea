// Case 7: the whole table over the socket. The test server pushes 500
// time-range updates and then 500 period updates of 100 periods each; the
// time runs until the library's table is complete. The baseline sends the
// same bytes through a second server of the same kind to a plain socket that
// reads them with the same two reads per message (the 16-byte header, then
// exactly the rest) and discards them. The two run in turn within one case,
// so the ratio is what receiving, parsing and applying add to the transport.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_messages.h"
#include "bench_rig.h"
#include "bench_store.h"
#include "support/tr_test_server.h"
#include "zt_message_client.h"

namespace {

using trl_bench::full_table_messages;
using trl_bench::table_complete;

// A second server of the same kind, with a plain socket connected to it in
// place of the library: the baseline's bytes take the same way out.
struct BaselineLink {
    std::unique_ptr<trl::test::TestServer> server;
    int fd = -1;

    BaselineLink() {
        const std::string tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        server = std::make_unique<trl::test::TestServer>();
        ::setenv("TMPDIR", tmpdir.c_str(), 1);  // the library's own stays in force
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = server->socket_path();
        if (path.size() >= sizeof addr.sun_path) return;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            !server->wait_for([this] { return server->connected(); }, std::chrono::seconds(10))) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
    ~BaselineLink() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads `count` messages the way the client does, 16 bytes and then the rest.
bool read_and_discard(int fd, std::size_t count) {
    std::array<uint8_t, TR_MSG_MAX_LEN> buf;
    for (std::size_t i = 0; i < count; ++i) {
        if (readn(fd, buf.data(), TR_MSG_HEADER_LEN) != TR_MSG_HEADER_LEN) return false;
        const int len = (buf[10] << 8) | buf[11];
        if (len < TR_MSG_HEADER_LEN || len > TR_MSG_MAX_LEN) return false;
        if (len > TR_MSG_HEADER_LEN && readn(fd, buf.data() + TR_MSG_HEADER_LEN, len - TR_MSG_HEADER_LEN) <= 0)
            return false;
        benchmark::DoNotOptimize(buf);
    }
    return true;
}

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One pass of the baseline: the same messages out through the second server,
// read and discarded on the other end.
bool baseline_pass(BaselineLink &link, const std::vector<std::vector<uint8_t>> &msgs, double &elapsed) {
    bool read_ok = false;
    std::thread reader([&read_ok, fd = link.fd, count = msgs.size()] { read_ok = read_and_discard(fd, count); });
    const Clock::time_point t0 = Clock::now();
    bool sent = true;
    for (const auto &m : msgs) sent = link.server->send_raw(m) && sent;
    reader.join();
    elapsed += seconds(Clock::now() - t0);
    return sent && read_ok;
}

// One pass of the library: an empty table filled over the socket.
bool sync_pass(trl::test::TestServer &server, const std::vector<std::vector<uint8_t>> &msgs, double &elapsed) {
    trl_bench::table_clear();
    const Clock::time_point t0 = Clock::now();
    for (const auto &m : msgs)
        if (!server.send_raw(m)) return false;
    while (!table_complete()) std::this_thread::yield();
    elapsed += seconds(Clock::now() - t0);
    return true;
}

// Baseline and library in turn, one pass each per iteration, so that both
// meet the same machine state; the reported time is the library's pass.
void BM_Sync(benchmark::State &state) {
    trl_bench::library_ready();
    const auto &msgs = full_table_messages();
    static BaselineLink link;
    if (link.fd < 0) {
        state.SkipWithError("no connection to the baseline server");
        return;
    }
    trl::test::TestServer &server = trl_bench::test_server();
    double base_s = 0, sync_s = 0;
    for (auto _ : state) {
        const double before = sync_s;
        if (!baseline_pass(link, msgs, base_s)) {
            state.SkipWithError("the baseline lost bytes");
            break;
        }
        if (!sync_pass(server, msgs, sync_s)) {
            state.SkipWithError("the server could not send");
            break;
        }
        state.SetIterationTime(sync_s - before);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["sync_ms"] = sync_s / n * 1e3;
    state.counters["baseline_ms"] = base_s / n * 1e3;
    state.counters["vs_baseline"] = base_s > 0 ? sync_s / base_s : 0;
    trl_bench::table_clear();
}
BENCHMARK(BM_Sync)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
