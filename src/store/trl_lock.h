// Scoped holder of the library lock (recursive), so that every early return
// releases it.
#ifndef TRL_STORE_TRL_LOCK_H
#define TRL_STORE_TRL_LOCK_H

#include <pthread.h>

#include "trl.h"

namespace trl::detail {

class LibraryLock {
public:
    LibraryLock() { pthread_mutex_lock(&g_trl_top.lock); }
    ~LibraryLock() { pthread_mutex_unlock(&g_trl_top.lock); }
    LibraryLock(const LibraryLock &) = delete;
    LibraryLock &operator=(const LibraryLock &) = delete;
};

}  // namespace trl::detail

#endif  // TRL_STORE_TRL_LOCK_H
