// An index of one range's periods by content, alive only while the library
// applies one period message (a SameNameRun, under the library lock from
// start to end). Period creation checks each new period for a duplicate and
// deletion finds its period by content; without the index both walk the
// list, which makes a message of 100 periods quadratic.
//
// The index is built from the list the first time a store call of the run
// needs it and dropped when the run ends, so nothing is remembered between
// holds of the lock: every answer is still read from the records as they
// are at the start of the run. Within the run only the store changes the
// table, and every store change of a list tells the index (or drops it).
// It is checked against the range's head and count before each use and
// rebuilt when they differ. It allocates nothing: one static table of
// fixed size, enough for a list of the largest size the store makes.
#ifndef TRL_STORE_TRL_PERIOD_INDEX_H
#define TRL_STORE_TRL_PERIOD_INDEX_H

#include <cstdint>

#include "trl/records.h"

namespace trl::detail {

// The content every lookup goes by: the bytes of both times and the day
// mask. A duplicate and a period found for deletion share all three.
struct PeriodKey {
    uint64_t start;  // the time's bytes as they lie in memory (equality only)
    uint64_t end;
    uint32_t weekdays;
};

PeriodKey period_key(const trl_mibtime &start, const trl_mibtime &end, uint32_t weekdays);

// Lists longer than this are walked instead (only an application that links
// records itself makes them).
constexpr int kPeriodIndexMaxList = 128;

// Opened and closed by SameNameRun: the index may be built between the two.
void period_index_open();
void period_index_close();

// A period found through the index and the one ahead of it in the list.
struct IndexedPeriod {
    const trl_period *period;
    const trl_period *before;
};

using PeriodTest = bool (*)(const trl_period *p, const void *arg);

// True when the index answers for `tr` (building it if needed): then *out
// holds the first period of the list, in list order, whose key is `key` and
// for which test(p, arg) holds (period null when none does). False when no
// run is open or the list is too long: the caller walks the list.
bool period_index_find(const trl_time_range *tr, const PeriodKey &key, PeriodTest test, const void *arg,
                       IndexedPeriod *out);

// period_index_find for a new period, which also tells whether `index`
// is surely free when no period is found: *index_free is true when no
// period carries it, false when it may be in use (the caller walks the list
// to know). The index is checked against tr once for both answers.
bool period_index_find_with_free(const trl_time_range *tr, const PeriodKey &key, PeriodTest test, const void *arg,
                                 uint64_t index, IndexedPeriod *out, bool *index_free);

// The store's changes of a list: a period just linked at the head of tr's
// list (count already raised), and one about to be unlinked after `before`
// (null: it is the head), still linked and counted. Each drops the index
// when it does not describe the list as it was before the change.
void period_index_note_created(const trl_time_range *tr, const trl_period *p);
void period_index_note_unlinking(const trl_time_range *tr, const trl_period *p, const trl_period *before);

// Drops the index: periods are about to be freed other than one at a time.
void period_index_drop();

// How many times the index has been built: once per run while the store's
// own changes keep it in step.
unsigned long period_index_builds();

}  // namespace trl::detail

#endif  // TRL_STORE_TRL_PERIOD_INDEX_H
