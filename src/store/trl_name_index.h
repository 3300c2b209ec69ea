// A side table beside g_time_range: for each slot the record the store itself
// put there and a 64-bit summary of its name, so that a search can pass over
// a slot without reading the record. A slot whose record is not the one
// noted here (the table was written from outside) is compared as before.
#ifndef TRL_STORE_TRL_NAME_INDEX_H
#define TRL_STORE_TRL_NAME_INDEX_H

#include <cstddef>
#include <cstdint>

#include "trl.h"

namespace trl::detail {

struct NameIndexEntry {
    const trl_time_range *record;  // what the store put into the slot, or null
    uint64_t summary;              // name_summary of that record's name
};

extern NameIndexEntry name_index[TRL_TIME_RANGE_MAX];

// The summary of a name: the 8 bytes that end at its NUL, as the search
// prepares them, with the name's length in the NUL's own byte. A pure
// function of the text, built with shifts (the same value on both byte
// orders); equal names share it, names that differ in length or in their
// last seven characters do not.
inline uint64_t name_summary(uint64_t window_bytes, std::size_t len) { return window_bytes | len; }

// Called by the store wherever it puts a record into a slot (after its name
// is stored) or empties a slot; the caller holds the library lock.
void name_index_set(int slot, const trl_time_range *tr);
void name_index_clear(int slot);
void name_index_clear_all();

}  // namespace trl::detail

#endif  // TRL_STORE_TRL_NAME_INDEX_H
