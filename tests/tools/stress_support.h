// Shared by the stress tools: the library started in this process with its
// event loop on a thread of its own, polling waits with a deadline, and a
// bind repeated until the connection takes it.
#ifndef TRL_TESTS_TOOLS_STRESS_SUPPORT_H
#define TRL_TESTS_TOOLS_STRESS_SUPPORT_H

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "trl.h"

namespace trl::test {

// trl_init with `client` and a loop thread running the master (left running:
// the library has no shutdown). Log lines are dropped. False when the
// library does not start.
inline bool start_library(const char *client) {
    setenv("ZT_LOG", "off", 1);
    zt_thread_master *master = zt_thread_master_create();
    if (master == nullptr || trl_init(client, master) != 0) return false;
    pthread_t loop;
    const auto run = [](void *m) -> void * {
        zt_thread_master_run(static_cast<zt_thread_master *>(m));
        return nullptr;
    };
    if (pthread_create(&loop, nullptr, run, master) != 0) return false;
    pthread_detach(loop);
    return true;
}

// Polls `done` every 2 ms; false when it is still false after `ms`.
template <typename Done>
bool wait_until(Done done, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A first bind fails until the loop thread has the connection up.
inline bool bind_with_retry(const char *name, int ms) {
    return wait_until([&] { return trl_bind_time_range(name) == 0; }, ms);
}

}  // namespace trl::test

#endif  // TRL_TESTS_TOOLS_STRESS_SUPPORT_H
