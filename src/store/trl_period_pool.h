// Period records freed by the store, kept for the next ones it creates: a
// reload replaces a range's periods under one hold of the lock, deleting
// them and then creating as many again, and takes each new record from the
// pool instead of the allocator. The pool keeps at most one range's worth
// and the table's reset empties it. Every pooled record is a heap block of
// its own, as the allocator made it, so a period is still freed by free()
// wherever it is.
//
// The pool has a guard of its own: the exported store functions may be
// called without the library lock (on lists an application keeps apart).
#ifndef TRL_STORE_TRL_PERIOD_POOL_H
#define TRL_STORE_TRL_PERIOD_POOL_H

#include "trl/records.h"

namespace trl::detail {

constexpr int kPeriodPoolMax = TRL_PERIOD_MAX;

// A zeroed period record, from the pool or else from the allocator; null when
// out of memory. Each take is one allocation attempt for the test seam of
// trl_alloc.h, which can make it fail.
trl_period *period_block_take();
// Keeps a period record that is no longer linked for a later take, or frees
// it when the pool is full. Null is ignored.
void period_block_give(trl_period *p);
// Frees every pooled record.
void period_pool_empty();
// Records in the pool now.
int period_pool_size();

}  // namespace trl::detail

#endif  // TRL_STORE_TRL_PERIOD_POOL_H
