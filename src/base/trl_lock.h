// Scoped holders of the library lock (recursive), so that every early return
// releases it. Debug builds count each thread's holds, so that the library's
// own calls of the store can check that they run under the lock.
//
// The lock is a plain recursive mutex, which does not hand over to the
// thread it wakes: the loop thread, applying one change after another, would
// take it again before a woken question runs. So an application thread's
// call that finds the lock taken announces its wait (ApplicationLock), and
// the loop thread, between two of its holds, lets such a thread in first
// (hand_over_library_lock).
#ifndef TRL_BASE_TRL_LOCK_H
#define TRL_BASE_TRL_LOCK_H

#include <pthread.h>

#include <cassert>
#include <optional>

#include "trl/records.h"

namespace trl::detail {

#ifndef NDEBUG
// How many holds of the library lock this thread has taken and not released.
inline thread_local int library_lock_depth = 0;
#endif

// Takes the lock as an announced waiter and counts the wait as served once
// it holds it. The waiter tries the lock for a few tens of microseconds
// (while a processor is left for the holder) before it sleeps in it, so that
// a wait behind one change set does not also wait for the thread's wake-up.
void wait_for_library_lock();

// Called by the loop thread right after releasing the lock: while application
// threads announced a wait, gives them the lock first, bounded in time (a few
// microseconds of spinning, then yielding the processor).
void hand_over_library_lock();

class LibraryLock {
public:
    LibraryLock() {
        pthread_mutex_lock(&g_trl_top.lock);
        count_hold();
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

protected:
    struct Announced {};
    explicit LibraryLock(Announced) {
        if (pthread_mutex_trylock(&g_trl_top.lock) != 0) wait_for_library_lock();
        count_hold();
    }

private:
    static void count_hold() {
#ifndef NDEBUG
        ++library_lock_depth;
#endif
    }
};

// The hold of an application thread's own call into the library (a question,
// a bind or unbind, a watch call): a wait for it is announced to the loop
// thread.
class ApplicationLock : public LibraryLock {
public:
    ApplicationLock() : LibraryLock(Announced{}) {}
};

// True on the loop thread while it holds the lock for one range's change
// set (ChangeSetLock): the store handlers it runs are then already inside
// that hold.
inline thread_local bool change_set_held = false;

// The transport's hold of one range's change set.
class ChangeSetLock : public LibraryLock {
public:
    ChangeSetLock() { change_set_held = true; }
    ~ChangeSetLock() { change_set_held = false; }
    ChangeSetLock(const ChangeSetLock &) = delete;
    ChangeSetLock &operator=(const ChangeSetLock &) = delete;
};

// The hold of a store message handler: inside its thread's change set it
// takes nothing more (a recursive lock and unlock per record otherwise);
// called on its own, it takes the lock like any LibraryLock.
class StoreHandlerLock {
public:
    StoreHandlerLock() {
        if (!change_set_held) lock_.emplace();
    }
    StoreHandlerLock(const StoreHandlerLock &) = delete;
    StoreHandlerLock &operator=(const StoreHandlerLock &) = delete;

private:
    std::optional<LibraryLock> lock_;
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
