// Inner record of the host event loop, shared by the loop (zt_thread.cpp) and
// the message client (zt_message_client.cpp): the master with its lock, its
// wake-up descriptor, its timer queue and the descriptor watches it polls.
#ifndef TRL_HOST_ZT_LOOP_H
#define TRL_HOST_ZT_LOOP_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "zt_thread.h"

namespace trl::host {

struct IoWatch;
// Called on the loop thread, without the loop lock, when the watched
// descriptor is ready; returns how many user callbacks it ran.
using IoReadyFn = int (*)(IoWatch *w, short revents);
// Frees the watch's owner once the loop no longer uses the watch.
using IoReleaseFn = void (*)(IoWatch *w);

// A descriptor watch, embedded in its owner and attached to one master for
// the owner's whole life. Every field but `master` is guarded by the master's
// lock; `master` becomes null when the master is freed first.
struct IoWatch {
    IoWatch *prev = nullptr;
    IoWatch *next = nullptr;
    std::atomic<zt_thread_master *> master{nullptr};
    void *owner = nullptr;
    IoReadyFn on_ready = nullptr;
    IoReleaseFn release = nullptr;
    uint64_t arm_gen = 0;  // changes on every (re)arm: a stale poll result is dropped
    int fd = -1;
    short events = 0;      // poll events; error and hang-up are always reported
    bool armed = false;    // polled only while armed
    bool busy = false;     // on_ready is running on the loop thread
    bool release_pending = false;
};

}  // namespace trl::host

struct zt_thread_master {
    std::mutex mu;
    int wake_fd = -1;  // eventfd: insert, cancel, stop and watch changes wake the poll
    bool wake_pending = false;
    bool finished = false;
    bool stop_requested = false;
    bool running = false;
    bool manual_clock = false;
    uint64_t manual_now_ms = 0;
    uint64_t next_order = 1;
    uint64_t next_arm_gen = 1;
    zt_thread *timers_head = nullptr;
    zt_thread *timers_tail = nullptr;
    trl::host::IoWatch *watches = nullptr;
};

namespace trl::host {

// All of these expect the master's lock to be held by the caller.
void wake_locked(zt_thread_master *m);
void watch_attach_locked(zt_thread_master *m, IoWatch *w);
void watch_arm_locked(zt_thread_master *m, IoWatch *w, int fd, short events);
void watch_disarm_locked(zt_thread_master *m, IoWatch *w);

// Detaches the watch and hands it to `release` now, or right after its
// running on_ready returns (release runs on the loop thread then). Takes the
// master's lock itself.
void watch_dispose(IoWatch *w, IoReleaseFn release);

}  // namespace trl::host

#endif  // TRL_HOST_ZT_LOOP_H
