// The one name search of the table: slots 0..499 in order, null slots
// skipped, first equal name wins. Shared by the table, the periods and the
// membership test. Every answer is read from the records as they are at the
// time of the search and nothing is remembered between searches, so a table
// that the application wrote itself (records renamed, swapped or replaced
// in place) is searched like one the store wrote.
#ifndef TRL_STORE_TRL_SEARCH_H
#define TRL_STORE_TRL_SEARCH_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/be.h"
#include "base/trl_lock.h"
#include "store/trl_period_index.h"
#include "trl/records.h"

namespace trl::detail {

// A name asked for, prepared once per search. Two texts are equal exactly
// when their first len + 1 bytes (the NUL included) are, so a stored name
// equal to this one carries the window bytes at the same place; the window
// lies inside the 33-byte field because only names of at most 32 characters
// can match. The window is compared for equality only, so it is loaded in
// the host's byte order, as the key was built: one load and no byte swap
// per slot, the same answer on either byte order.
struct NameKey {
    const char *name;
    std::size_t len;     // characters before the NUL, at most 33 counted
    std::size_t window;  // offset of the window: the 8 bytes that end at the NUL
    uint64_t mask;       // window bytes that belong to the name (all 8 from 7 characters up), host order
    uint64_t tail;       // the name's window bytes, host order, masked
};

// 8 bytes of a name field as they lie in memory; for equality tests only.
inline uint64_t window_bytes(const void *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline NameKey name_key(const char *name) {
    NameKey key{};
    key.name = name;
    key.len = strnlen(name, TRL_NAME_SIZE);
    if (key.len >= TRL_NAME_SIZE) return key;  // longer than any stored name
    const std::size_t n = key.len >= 7 ? 8 : key.len + 1;
    key.window = key.len + 1 - n;
    uint8_t tail[8] = {}, mask[8] = {};
    std::memcpy(tail, name + key.window, n);
    std::memset(mask, 0xff, n);
    key.tail = window_bytes(tail);
    key.mask = window_bytes(mask);
    return key;
}

// The search's predicate: the cheap check first (the window bytes of the
// record's own name field, where names of a shared prefix differ), then the
// bytes before the window, 8 at a time. A chunk that starts before the
// window ends at byte len - 1 at the latest, so every read stays within the
// asked name's len + 1 bytes and the record's field. A name of up to 6
// characters lies in its window whole. The key must be of a name that fits
// (len < TRL_NAME_SIZE).
inline bool name_matches_fitting(const trl_time_range *tr, const NameKey &key) {
    if ((window_bytes(tr->name + key.window) & key.mask) != key.tail) return false;
    for (std::size_t at = 0; at < key.window; at += 8)
        if (window_bytes(tr->name + at) != window_bytes(key.name + at)) return false;
    return true;
}

inline bool name_matches(const trl_time_range *tr, const NameKey &key) {
    return key.len < TRL_NAME_SIZE && name_matches_fitting(tr, key);
}

// The scan: calls visit(slot, record) for each non-null slot before
// comparing it, and returns the first matching slot, or -1. The key is
// copied so that the loop keeps it in registers across the visits.
template <class Visit>
int scan_for_name(const NameKey &asked, Visit &&visit) {
    const NameKey key = asked;
    for (int i = 0; i < TRL_TIME_RANGE_MAX; ++i) {
        const trl_time_range *tr = g_time_range[i];
        if (tr == nullptr) continue;
        visit(i, static_cast<const trl_time_range *>(tr));
        if (name_matches(tr, key)) return i;
    }
    return -1;
}

// Stands in for a null slot in the scan below: a name field of 0xff bytes
// holds no NUL, and every key's window ends with the asked name's NUL, so
// no key ever matches it. Reading it instead of skipping the slot leaves the
// loop one branch per slot, the one on the window, which falls through.
inline constexpr trl_time_range no_record = [] {
    trl_time_range tr{};
    for (char &c : tr.name) c = static_cast<char>(0xff);
    return tr;
}();

// The scan with nothing to visit, for a key of a name that fits. With a
// name of 7 characters or more all 8 window bytes count and the mask falls
// away. Four slots per step, in order, each tested on its own, so the first
// match is still the first; the table's size is a multiple of four.
template <bool kWholeWindow>
int scan_fitting(const NameKey &key) {
    static_assert(TRL_TIME_RANGE_MAX % 4 == 0, "the scan takes four slots per step");
    trl_time_range *const *const slots = g_time_range;
    const auto matches = [&key, slots](int i) {
        const trl_time_range *tr = slots[i] != nullptr ? slots[i] : &no_record;
        uint64_t window = window_bytes(tr->name + key.window);
        if (!kWholeWindow) window &= key.mask;
        return __builtin_expect(window == key.tail, 0) && name_matches_fitting(tr, key);
    };
    for (int i = 0; i < TRL_TIME_RANGE_MAX; i += 4) {
        if (matches(i)) return i;
        if (matches(i + 1)) return i + 1;
        if (matches(i + 2)) return i + 2;
        if (matches(i + 3)) return i + 3;
    }
    return -1;
}

// A name too long for any record is in none.
inline int scan_for_name(const NameKey &asked) {
    const NameKey key = asked;
    if (key.len >= TRL_NAME_SIZE) return -1;
    return key.mask == ~uint64_t{0} ? scan_fitting<true>(key) : scan_fitting<false>(key);
}

// The records of one period message all name the same range. The client
// applies such a message inside a SameNameRun, holding the library lock
// from start to end; there the store's own lookups remember the slot they
// found. Nothing but the store can change the table meanwhile, and periods
// change no name and no slot, so the first match stays the first match; the
// remembered slot is still checked against the record and its name before
// it is used. The run also opens the periods' content index
// (trl_period_index.h). Outside a run nothing is remembered.
// Read and written only under the library lock, like the table itself: a
// run holds the lock from start to end, so no other thread sees it active.
struct RememberedSlot {
    bool active = false;
    int slot = -1;
    const trl_time_range *record = nullptr;
};
inline RememberedSlot remembered_slot;

// Open only while holding the library lock.
class SameNameRun {
public:
    SameNameRun() {
        assert_library_lock_held();
        remembered_slot = RememberedSlot{true, -1, nullptr};
        period_index_open();
    }
    ~SameNameRun() {
        period_index_close();
        remembered_slot = RememberedSlot{};
    }
    SameNameRun(const SameNameRun &) = delete;
    SameNameRun &operator=(const SameNameRun &) = delete;
};

// Slot number of `name`, or -1 (also for a null name).
inline int find_time_range_slot(const char *name) {
    if (name == nullptr) return -1;
    RememberedSlot &r = remembered_slot;
    if (!r.active) return scan_for_name(name_key(name));
    if (r.slot >= 0 && g_time_range[r.slot] == r.record && std::strncmp(r.record->name, name, TRL_NAME_SIZE) == 0)
        return r.slot;
    const int slot = scan_for_name(name_key(name));
    r.slot = slot;
    r.record = slot < 0 ? nullptr : g_time_range[slot];
    return slot;
}

inline trl_time_range *find_time_range(const char *name) {
    const int slot = find_time_range_slot(name);
    return slot < 0 ? nullptr : g_time_range[slot];
}

}  // namespace trl::detail

#endif  // TRL_STORE_TRL_SEARCH_H
