// The one name search of the table: slots in order, null slots skipped,
// first equal name wins. Shared by the table, the periods and the
// membership test. A name is prepared once per search (its length, the
// 8 bytes that end at its NUL and its summary). A slot whose record the store
// put there itself is passed over on the summary in the side table, without
// reading the record; any other slot after one 8-byte comparison of the
// record's name. Only a slot that passes is compared in full.
#ifndef TRL_STORE_TRL_SEARCH_H
#define TRL_STORE_TRL_SEARCH_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/be.h"
#include "store/trl_name_index.h"
#include "trl.h"

namespace trl::detail {

// A name asked for. Two texts are equal exactly when their first len + 1
// bytes (the NUL included) are, so a stored name equal to this one carries
// the window bytes at the same place; the window lies inside the 33-byte
// field because only names of at most 32 characters can match.
struct NameKey {
    const char *name;
    std::size_t len;      // characters before the NUL, at most 33 counted
    std::size_t window;   // offset of the window: the 8 bytes that end at the NUL
    uint64_t mask;        // window bytes that belong to the name (all 8 from 7 characters up)
    uint64_t tail;        // the name's window bytes as get_u64 reads them, masked
    uint64_t summary;     // name_summary of the name (0 when it is too long)
};

inline NameKey name_key(const char *name) {
    NameKey key{};
    key.name = name;
    key.len = strnlen(name, TRL_NAME_SIZE);
    if (key.len >= TRL_NAME_SIZE) return key;  // longer than any stored name
    const std::size_t n = key.len >= 7 ? 8 : key.len + 1;
    key.window = key.len + 1 - n;
    key.mask = ~uint64_t{0} << (8 * (8 - n));
    for (std::size_t i = 0; i < n; ++i)
        key.tail |= uint64_t{static_cast<unsigned char>(name[key.window + i])} << (56 - 8 * i);
    key.summary = name_summary(key.tail, key.len);
    return key;
}

// The window test, then the full comparison; both read the record's field
// only, never past it.
inline bool name_window_matches(const trl_time_range *tr, std::size_t window, uint64_t mask, uint64_t tail) {
    return (get_u64(reinterpret_cast<const uint8_t *>(tr->name) + window) & mask) == tail;
}

// Equal as NUL-terminated texts.
inline bool name_matches(const trl_time_range *tr, const NameKey &key) {
    return key.len < TRL_NAME_SIZE && name_window_matches(tr, key.window, key.mask, key.tail) &&
           std::memcmp(tr->name, key.name, key.len + 1) == 0;
}

// The scan itself: calls visit(slot, record) for each non-null slot before
// comparing it, and returns the first matching slot, or -1. The key's fields
// are copied into locals so that the loop keeps them in registers.
template <class Visit>
int scan_for_name(const NameKey &key, Visit &&visit) {
    const bool searchable = key.len < TRL_NAME_SIZE;
    const std::size_t window = key.window;
    const uint64_t mask = key.mask, tail = key.tail;
    for (int i = 0; i < TRL_TIME_RANGE_MAX; ++i) {
        const trl_time_range *tr = g_time_range[i];
        if (tr == nullptr) continue;
        visit(i, tr);
        if (searchable && name_window_matches(tr, window, mask, tail) &&
            std::memcmp(tr->name, key.name, key.len + 1) == 0)
            return i;
    }
    return -1;
}

// The same scan with nothing to visit. A slot holding the record the store
// noted for it, under another summary, is passed over on the side table
// alone (a slot the store emptied passes too, its entry being empty); four
// slots are tested at a time, and a group that does not pass as a whole is
// tested slot by slot, in order, as above.
inline int scan_for_name(const NameKey &key) {
    static_assert(TRL_TIME_RANGE_MAX % 4 == 0, "the scan tests whole groups of four slots");
    if (key.len >= TRL_NAME_SIZE) return -1;
    const std::size_t window = key.window;
    const uint64_t mask = key.mask, tail = key.tail, summary = key.summary;
    const auto passed = [summary](int i) {
        const NameIndexEntry &entry = name_index[i];
        return static_cast<unsigned>(entry.record == g_time_range[i]) & static_cast<unsigned>(entry.summary != summary);
    };
    for (int group = 0; group < TRL_TIME_RANGE_MAX; group += 4) {
        if (__builtin_expect((passed(group) & passed(group + 1) & passed(group + 2) & passed(group + 3)) != 0, 1))
            continue;
        for (int i = group; i < group + 4; ++i) {
            const trl_time_range *tr = g_time_range[i];
            if (tr == nullptr || passed(i)) continue;
            if ((name_index[i].record == tr || name_window_matches(tr, window, mask, tail)) &&
                std::memcmp(tr->name, key.name, key.len + 1) == 0)
                return i;
        }
    }
    return -1;
}

// Slot number of `name`, or -1 (also for a null name).
int find_time_range_slot(const char *name);

inline trl_time_range *find_time_range(const char *name) {
    const int slot = find_time_range_slot(name);
    return slot < 0 ? nullptr : g_time_range[slot];
}

}  // namespace trl::detail

#endif  // TRL_STORE_TRL_SEARCH_H
