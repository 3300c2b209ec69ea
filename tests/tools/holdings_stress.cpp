// Manual stress tool (not part of ctest): what keeping the holdings record
// costs trserv. CLIENTS raw clients each bind 4096 names (500 of them
// configured); then one more client binds and unbinds a configured name
// about 900 times a second for SECONDS while a probe measures how long a
// bind waits for its answer.
//
//   trl_holdings_stress [CLIENTS [SECONDS]]      (defaults 20 and 5)
//
// Prints trserv's CPU share during the churn, the size of .trserv-held, and
// the probe's median and longest wait.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "trserv_harness.h"

using trl::test::Message;
using trl::test::RawClient;
using trl::test::ServerProcess;
using trl::test::TempDir;

namespace {

constexpr int kConfigured = 500;
constexpr int kNames = 4096;
using Clock = std::chrono::steady_clock;

std::string name_of(int i) { return (i < kConfigured ? "r" : "u") + std::to_string(i); }

std::string schedule_text() {
    std::string text;
    for (int i = 0; i < kConfigured; ++i) {
        text += "time-range " + name_of(i) + "\n  periodic daily 0" + std::to_string(i % 10) + ":00 to 23:00\n";
    }
    return text;
}

// User and system time of a process, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::strtoull(f.c_str(), nullptr, 10);
        if (i == 15) stime = std::strtoull(f.c_str(), nullptr, 10);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Reads `n` messages (or gives up after a quiet second).
bool drain(RawClient &c, std::size_t n) {
    Message m;
    for (std::size_t i = 0; i < n; ++i) {
        if (!c.read(m, 1000)) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const int clients = argc > 1 ? std::atoi(argv[1]) : 20;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    TempDir dir("trl-tools.", TempDir::kBecomeTmpdir);
    ServerProcess server(dir);
    if (!server.start_reporting(schedule_text())) return 1;
    // Every bind of a configured name is answered with 4 messages (delete,
    // closed window, period, window), of another name with the delete.
    const std::size_t per_client = kConfigured * 4 + (kNames - kConfigured);
    std::vector<std::unique_ptr<RawClient>> held;
    const auto loaded_from = Clock::now();
    for (int k = 0; k < clients; ++k) {
        auto c = std::make_unique<RawClient>();
        if (!c->connect_with_token(server.server_path(), trl::test::random_token()) ||
            !c->send_info("holder-" + std::to_string(k), static_cast<uint32_t>(getpid()))) {
            std::fprintf(stderr, "client %d cannot connect\n", k);
            return 1;
        }
        // Bind in slices and read the answers meanwhile: no queue limit is
        // what is measured here.
        for (int from = 0; from < kNames; from += 256) {
            std::size_t expect = 0;
            for (int i = from; i < std::min(kNames, from + 256); ++i) {
                c->send_bind(name_of(i));
                expect += i < kConfigured ? 4 : 1;
            }
            if (!drain(*c, expect)) {
                std::fprintf(stderr, "client %d: answers missing\n%s", k, server.log().c_str());
                return 1;
            }
        }
        held.push_back(std::move(c));
    }
    (void)per_client;
    const double load_s = std::chrono::duration<double>(Clock::now() - loaded_from).count();
    server.control("clients");   // the record of the last turn is written

    RawClient churn, probe;
    churn.connect_with_token(server.server_path(), trl::test::random_token());
    churn.send_info("churn", static_cast<uint32_t>(getpid()));
    probe.connect_with_token(server.server_path(), trl::test::random_token());
    probe.send_info("probe", static_cast<uint32_t>(getpid()));

    std::vector<double> waits;
    long long pairs = 0;
    std::thread prober([&] {
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < until) {
            const auto asked = Clock::now();
            probe.send_bind("r7");
            Message m;
            if (!probe.read(m, 5000)) break;
            waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
            drain(probe, 3);
            probe.send_bind("r7", TR_MSG_UNBIND_TIME_RANGE);
            drain(probe, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const double cpu_before = cpu_seconds(server.pid());
    const auto began = Clock::now();
    const auto step = std::chrono::microseconds(1000000 / 900);
    auto next = began;
    while (Clock::now() - began < std::chrono::seconds(seconds)) {
        churn.send_bind("r3");
        churn.send_bind("r3", TR_MSG_UNBIND_TIME_RANGE);
        ++pairs;
        drain(churn, 5);
        next += step;
        std::this_thread::sleep_until(next);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();
    const double cpu = cpu_seconds(server.pid()) - cpu_before;
    prober.join();

    struct stat st {};
    stat((dir.path() + "/tr/.trserv-held").c_str(), &st);
    std::sort(waits.begin(), waits.end());
    std::printf("clients %d x %d names (%d configured), loaded in %.1f s\n", clients, kNames, kConfigured, load_s);
    std::printf("churn %.0f bind+unbind/s for %.1f s: trserv CPU %.0f %%\n", pairs / wall, wall, 100.0 * cpu / wall);
    std::printf(".trserv-held %lld bytes\n", static_cast<long long>(st.st_size));
    if (!waits.empty()) {
        std::printf("bind answer wait: median %.2f ms, max %.2f ms (%zu probes)\n", waits[waits.size() / 2],
                    waits.back(), waits.size());
    }
    server.stop();
    return 0;
}
