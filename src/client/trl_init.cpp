// Start-up entry points, once per process: the library lock, the bound-name
// list (trl_lib_init), the client identity, then the client itself;
// trl_rtc_init sets client flag bit 0 first.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "base/trl_log.h"
#include "trl/records.h"
#include "trl/store.h"
#include "trl/client.h"

namespace {

// 0 not initialised, 1 initialisation running, 2 done. A second start-up
// would re-initialise a live mutex and replace a running client.
enum : int { kIdle = 0, kRunning = 1, kDone = 2 };
std::atomic<int> init_state{kIdle};

bool init_recursive_lock() {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    bool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
              pthread_mutex_init(&g_trl_top.lock, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

}  // namespace

extern "C" int trl_init(const char *name, struct zt_thread_master *master) {
    if (name == nullptr || master == nullptr) {
        TRL_LOG("[TRL]:Invalid arg %p, %p.\n", static_cast<const void *>(name), static_cast<void *>(master));
        return -1;
    }
    int expected = kIdle;
    if (!init_state.compare_exchange_strong(expected, kRunning)) return -1;

    if (!init_recursive_lock()) {
        TRL_LOG("[TRL]:Failed to init lock.\n");
        init_state.store(kIdle);
        return -1;
    }
    trl_lib_init();

    // strncpy pads with zeros; a longer name keeps its first 31 characters.
    std::strncpy(g_trl_top.info.name, name, sizeof g_trl_top.info.name);
    g_trl_top.info.name[sizeof g_trl_top.info.name - 1] = '\0';
    g_trl_top.info.pid = static_cast<uint32_t>(getpid());

    if (tr_client_init(master) < 0) {
        pthread_mutex_destroy(&g_trl_top.lock);
        init_state.store(kIdle);
        return -1;
    }
    init_state.store(kDone);
    return 0;
}

extern "C" int trl_rtc_init(const char *name, struct zt_thread_master *master) {
    // Set before any check, so the bit stays even when start-up fails.
    g_trl_top.info.flags |= 1u;
    return trl_init(name, master);
}
