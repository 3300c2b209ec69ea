// Scoped holder of the library lock (recursive), so that every early return
// releases it. Debug builds count each thread's holds, so that the library's
// own calls of the store can check that they run under the lock.
#ifndef TRL_BASE_TRL_LOCK_H
#define TRL_BASE_TRL_LOCK_H

#include <pthread.h>

#include <cassert>

#include "trl/records.h"

namespace trl::detail {

#ifndef NDEBUG
// How many holds of the library lock this thread has taken and not released.
inline thread_local int library_lock_depth = 0;
#endif

class LibraryLock {
public:
    LibraryLock() {
        pthread_mutex_lock(&g_trl_top.lock);
#ifndef NDEBUG
        ++library_lock_depth;
#endif
    }
    ~LibraryLock() {
#ifndef NDEBUG
        assert(library_lock_depth > 0);
        --library_lock_depth;
#endif
        pthread_mutex_unlock(&g_trl_top.lock);
    }
    LibraryLock(const LibraryLock &) = delete;
    LibraryLock &operator=(const LibraryLock &) = delete;
};

// True while this thread holds the lock through a LibraryLock; only debug
// builds keep the count.
#ifndef NDEBUG
inline bool library_lock_held() { return library_lock_depth > 0; }
#endif

// Checks, in debug builds, that the calling thread holds the library lock.
inline void assert_library_lock_held() {
#ifndef NDEBUG
    assert(library_lock_held() && "the library lock must be held here");
#endif
}

}  // namespace trl::detail

#endif  // TRL_BASE_TRL_LOCK_H
