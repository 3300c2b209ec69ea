// What the rest of the client tells the watches: which names an update
// touched (noted under the library lock by the receive handlers) and when a
// whole message has been applied. Also the test seam of the watches' clock.
#ifndef TRL_CLIENT_TRL_WATCH_INTERNAL_H
#define TRL_CLIENT_TRL_WATCH_INTERNAL_H

#include <ctime>

namespace trl::detail {

// Notes that an update or deletion reached the range `name`; runs under the
// library lock and costs one comparison while nothing is watched.
void watch_note_update(const char *name);

// After a received message has been applied, on the loop thread without the
// library lock: recomputes the answers of the watches of the noted names and
// runs their callbacks where the answer changed.
void watch_updates_applied();

// Test seam: the clock the watches read "now" from (nullptr: time(nullptr)),
// so that tests can move it together with the loop's manual clock.
void watch_clock_for_test(time_t (*now)());

}  // namespace trl::detail

#endif  // TRL_CLIENT_TRL_WATCH_INTERNAL_H
