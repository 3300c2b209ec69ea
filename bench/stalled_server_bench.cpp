// Questions while the server is stopped: a server process that reads and
// discards everything is stopped with SIGSTOP while eight threads bind and
// unbind names, and the longest membership question asked on another thread
// is measured, first with the server running and then with it stopped. A
// program of its own (not a Google Benchmark case): it needs a fresh library
// and a server process that it can stop.
//   trl_stall_bench [stopped_seconds]   (TMPDIR: where its private directory goes)
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "trl.h"
#include "zt_thread.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBinders = 8;
constexpr int kNamesPerBinder = 200;
constexpr int kMaxConns = 256;

// The server: accepts every connection and reads and drops whatever comes,
// until killed. Runs in a child forked before any thread exists.
[[noreturn]] void serve(const std::string &path, int ready) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // a stopped server must not outlive the run
    int lfd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    char ok = lfd >= 0 && bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && listen(lfd, 128) == 0;
    if (write(ready, &ok, 1) != 1 || !ok) _exit(1);
    std::vector<pollfd> fds{{lfd, POLLIN, 0}};
    char buf[65536];
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        for (size_t i = fds.size(); i-- > 1;) {
            if (fds[i].revents == 0) continue;
            if (read(fds[i].fd, buf, sizeof buf) <= 0) {
                close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<long>(i));
            }
        }
        if ((fds[0].revents & POLLIN) != 0 && fds.size() < kMaxConns) {
            int c = accept(lfd, nullptr, nullptr);
            if (c >= 0) fds.push_back({c, POLLIN, 0});
        }
    }
}

struct Phase {
    long questions = 0;
    double longest_ms = 0;
    long over_1ms = 0;
    long over_10ms = 0;
    long binds_ok = 0;
    long binds_failed = 0;
};

// Eight threads bind and unbind while this thread asks questions.
Phase run_phase(double seconds) {
    std::atomic<bool> stop{false};
    std::atomic<long> ok{0}, failed{0};
    std::vector<std::thread> binders;
    for (int t = 0; t < kBinders; ++t) {
        binders.emplace_back([&, t] {
            char name[TRL_NAME_SIZE];
            for (long i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                std::snprintf(name, sizeof name, "bind-%d-%ld", t, i % kNamesPerBinder);
                if (trl_bind_time_range(name) == 0) {
                    ok.fetch_add(1, std::memory_order_relaxed);
                    trl_unbind_time_range(name);
                } else {
                    failed.fetch_add(1, std::memory_order_relaxed);
                }
            }
        });
    }
    Phase p;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    const time_t moment = std::time(nullptr);
    while (Clock::now() < end) {
        const auto t0 = Clock::now();
        (void)trl_is_time_in_time_range("asked", &moment);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        ++p.questions;
        if (ms > p.longest_ms) p.longest_ms = ms;
        p.over_1ms += ms > 1.0;
        p.over_10ms += ms > 10.0;
    }
    stop = true;
    for (auto &b : binders) b.join();
    p.binds_ok = ok.load();
    p.binds_failed = failed.load();
    return p;
}

void report(const char *label, const Phase &p) {
    std::printf("%-16s questions %9ld  longest %8.3f ms  >1 ms %6ld  >10 ms %4ld  binds ok %8ld  failed %8ld\n", label,
                p.questions, p.longest_ms, p.over_1ms, p.over_10ms, p.binds_ok, p.binds_failed);
}

bool connected() {
    const tr_client *c = g_trl_top.client;
    return c != nullptr && c->handler != nullptr && __atomic_load_n(&c->handler->connected, __ATOMIC_ACQUIRE) != 0;
}

}  // namespace

int main(int argc, char **argv) {
    const double stopped_seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    std::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it is made
    const char *base = std::getenv("TMPDIR");
    std::string dir = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/trl-stall-XXXXXX";
    if (mkdtemp(&dir[0]) == nullptr || mkdir((dir + "/tr").c_str(), 0700) != 0) {
        std::perror("trl_stall_bench: private directory");
        return 1;
    }
    setenv("TMPDIR", dir.c_str(), 1);
    const std::string path = dir + "/tr/.trserv";

    int ready[2];
    if (pipe(ready) != 0) return 1;
    const pid_t server = fork();
    if (server < 0) return 1;
    if (server == 0) serve(path, ready[1]);
    char ok = 0;
    if (read(ready[0], &ok, 1) != 1 || !ok) {
        std::fprintf(stderr, "trl_stall_bench: the server did not start\n");
        return 1;
    }

    zt_thread_master *master = zt_thread_master_create();
    if (master == nullptr || trl_init("stall_bench", master) != 0) {
        std::fprintf(stderr, "trl_stall_bench: the library did not start\n");
        kill(server, SIGKILL);
        return 1;
    }
    std::thread loop([master] { zt_thread_master_run(master); });
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!connected() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int rc = 0;
    if (!connected()) {
        std::fprintf(stderr, "trl_stall_bench: the client did not connect\n");
        rc = 1;
    } else {
        report("server running", run_phase(1.0));
        kill(server, SIGSTOP);
        const Phase stopped = run_phase(stopped_seconds);
        report("server stopped", stopped);
        std::printf("longest question with the server stopped: %.3f ms (goal: under 10 ms)\n", stopped.longest_ms);
        kill(server, SIGCONT);
    }
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    zt_thread_master_stop(master);
    loop.join();
    unlink(path.c_str());
    rmdir((dir + "/tr").c_str());
    rmdir(dir.c_str());
    return rc;
}
