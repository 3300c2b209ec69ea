// Manual stress tool (not part of ctest): the library bound to 20 names while
// question threads ask about them, and trserv killed with SIGKILL and started
// again on the same schedule, cycle after cycle. Every answer is compared with
// the one the table gave before the first kill; the schedule never changes, so
// any other answer is a fault of the restart.
//
//   trl_restart_stress [CYCLES [THREADS]]      (defaults 100 and 4)
//
// Prints the questions asked, the wrong answers (0 and 1 swapped), the
// "unknown" answers (2) and the time from each restart until the server had
// every binding back.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "stress_support.h"
#include "trserv_harness.h"

using trl::test::ServerProcess;
using trl::test::TempDir;
using trl::test::local_moment;
using trl::test::wait_until;

namespace {

constexpr int kNames = 20;

std::string name_of(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "range-%02d", i);
    return buf;
}

// Four kinds of range in turn: always inside through periods, office hours,
// a window without periods, and a weekend span.
std::string schedule_text() {
    std::string text;
    for (int i = 0; i < kNames; ++i) {
        text += "time-range " + name_of(i) + "\n";
        switch (i % 4) {
        case 0: text += "  periodic daily 00:00 to 23:59\n"; break;
        case 1: text += "  periodic weekdays 08:00 to 17:00\n  periodic Saturday 09:00 to 12:00\n"; break;
        case 2: text += "  absolute start 08:00 1 January 2027 end 18:00 31 December 2027\n"; break;
        default: text += "  periodic Friday 22:00 to Monday 06:00\n"; break;
        }
    }
    return text;
}

}  // namespace

int main(int argc, char **argv) {
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 100;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 4;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    TempDir dir("trl-tools.", TempDir::kBecomeTmpdir);
    ServerProcess server(dir);
    if (!server.start_reporting(schedule_text())) return 1;
    if (!trl::test::start_library("restart-stress")) return 1;

    // Half the moments are inside (Wednesday 10:00 on even ranges, 2027),
    // the other half a Sunday noon, inside or outside by kind.
    std::vector<std::string> names;
    std::vector<time_t> when;
    for (int i = 0; i < kNames; ++i) {
        names.push_back(name_of(i));
        when.push_back((i / 4) % 2 == 0 ? local_moment(2027, 1, 6, 10, 0) : local_moment(2027, 1, 10, 12, 0));
    }
    for (const std::string &n : names) {
        if (!trl::test::bind_with_retry(n.c_str(), 5000)) {
            std::fprintf(stderr, "cannot bind %s\n", n.c_str());
            return 1;
        }
    }
    const std::string all_bound = "bindings " + std::to_string(kNames) + ":";
    // Settled: every binding known to the server, and an answer for each name
    // that stays the same for a moment.
    std::vector<int> expected(kNames, 2);
    if (!wait_until(
            [&] {
                if (server.control("clients").find(all_bound) == std::string::npos) return false;
                for (int i = 0; i < kNames; ++i) {
                    expected[i] = trl_is_time_in_time_range(names[i].c_str(), &when[i]);
                    if (expected[i] == 2) return false;
                }
                return true;
            },
            5000)) {
        std::fprintf(stderr, "the table did not fill\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int inside = 0;
    for (int i = 0; i < kNames; ++i) {
        const int again = trl_is_time_in_time_range(names[i].c_str(), &when[i]);
        if (again != expected[i]) {
            std::fprintf(stderr, "%s not settled\n", names[i].c_str());
            return 1;
        }
        inside += expected[i] == 0;
    }

    std::atomic<bool> stop{false};
    std::atomic<long long> asked{0}, wrong{0}, unknown{0};
    std::vector<std::thread> askers;
    for (int t = 0; t < threads; ++t) {
        askers.emplace_back([&, t] {
            long long a = 0, w = 0, u = 0;
            for (int i = t; !stop.load(std::memory_order_relaxed); i = (i + 1) % kNames) {
                const int r = trl_is_time_in_time_range(names[i].c_str(), &when[i]);
                ++a;
                if (r == 2) {
                    ++u;
                } else if (r != expected[i]) {
                    ++w;
                }
            }
            asked += a;
            wrong += w;
            unknown += u;
        });
    }

    std::mt19937 rng(12345);
    std::vector<double> recovery_ms;
    int failed = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        // Let the server run a little, with or without a question in flight.
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
        server.stop(SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
        const auto started = std::chrono::steady_clock::now();
        if (!server.start()) {
            std::fprintf(stderr, "cycle %d: trserv did not start\n", cycle);
            ++failed;
            break;
        }
        const bool back = wait_until([&] { return server.control("clients").find(all_bound) != std::string::npos; },
                                     10000);
        const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
        if (!back) ++failed;
        recovery_ms.push_back(took.count());
    }
    // The last answers of the last cycle have a moment to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
    for (std::thread &t : askers) t.join();
    server.stop();

    std::sort(recovery_ms.begin(), recovery_ms.end());
    const double median = recovery_ms.empty() ? 0 : recovery_ms[recovery_ms.size() / 2];
    const double worst = recovery_ms.empty() ? 0 : recovery_ms.back();
    std::printf("cycles %d (not restored %d), %d threads, %d names (%d inside)\n", cycles, failed, threads, kNames,
                inside);
    std::printf("questions %lld, wrong %lld, unknown %lld\n", asked.load(), wrong.load(), unknown.load());
    std::printf("recovery median %.0f ms, max %.0f ms\n", median, worst);
    // The event loop thread is left running: the library has no shutdown.
    std::fflush(stdout);
    _exit(failed == 0 && wrong == 0 && unknown == 0 ? 0 : 1);
}
