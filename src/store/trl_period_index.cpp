// The content index of one range's periods during a period message: an
// open-addressed table with linear probing and deletion by backward shift
// (no tombstones), at most half full. Each entry also keeps the period
// ahead of its own in the list, so a delete unlinks without a walk, and a
// number that orders the entries as the list does (smaller: nearer the head).
#include "store/trl_period_index.h"

#include <cstring>

namespace trl::detail {
namespace {

constexpr int kSlots = 2 * kPeriodIndexMaxList;
static_assert((kSlots & (kSlots - 1)) == 0, "the slot count is a power of two");
constexpr uint64_t kSlotMask = kSlots - 1;

struct Entry {
    const trl_period *period;  // null: a free slot
    const trl_period *before;  // the period ahead of it in the list, null for the head
    int64_t order;
    uint64_t hash;
};

struct Index {
    bool open = false;   // a run is open
    bool built = false;  // the entries describe range's list (head, count)
    const trl_time_range *range = nullptr;
    const trl_period *head = nullptr;
    int32_t count = 0;
    int entries = 0;
    int64_t head_order = 0;   // the head's order; a new head gets one less
    uint64_t head_slot = 0;   // the head's slot, when there is a head
    const Entry *last_found = nullptr;  // the entry the last lookup returned
    uint64_t max_index = 0;   // the largest index in the list, when max_known
    bool max_known = false;
    Entry slots[kSlots];
};

// Read and written only under the library lock, inside a run.
Index g_index;
unsigned long g_builds = 0;

// Multiplications spread every input bit into the high bits, which choose
// the home slot.
uint64_t hash_of(const PeriodKey &k) {
    uint64_t h = (k.start * 0x9e3779b97f4a7c15ull) ^ (k.end * 0xc2b2ae3d27d4eb4full) ^
                 (static_cast<uint64_t>(k.weekdays) * 0x165667b19e3779f9ull);
    h ^= h >> 29;
    return h * 0x9e3779b97f4a7c15ull;
}

uint64_t hash_of(const trl_period *p) { return hash_of(period_key(p->start, p->end, p->weekdays)); }

constexpr int kHomeShift = 64 - __builtin_ctz(kSlots);
uint64_t home_of(uint64_t hash) { return hash >> kHomeShift; }

// Returns the slot taken.
uint64_t insert(const trl_period *p, const trl_period *before, int64_t order) {
    const uint64_t hash = hash_of(p);
    uint64_t i = home_of(hash);
    while (g_index.slots[i].period != nullptr) i = (i + 1) & kSlotMask;
    g_index.slots[i] = Entry{p, before, order, hash};
    ++g_index.entries;
    return i;
}

// The slot that holds p, or -1.
int slot_of(const trl_period *p) {
    for (uint64_t i = home_of(hash_of(p)); g_index.slots[i].period != nullptr; i = (i + 1) & kSlotMask)
        if (g_index.slots[i].period == p) return static_cast<int>(i);
    return -1;
}

// Empties slot i and moves later entries of its probe run back, so that
// every entry stays reachable from its home slot without tombstones.
void erase_slot(uint64_t i) {
    uint64_t j = i;
    for (;;) {
        j = (j + 1) & kSlotMask;
        if (g_index.slots[j].period == nullptr) break;
        const uint64_t home = home_of(g_index.slots[j].hash);
        // The entry at j stays when its home lies cyclically in (i, j].
        const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (stays) continue;
        g_index.slots[i] = g_index.slots[j];
        if (g_index.head_slot == j) g_index.head_slot = i;
        i = j;
    }
    g_index.slots[i] = Entry{};
    --g_index.entries;
}

// Once per run: kept out of line so that the lookups that call it on every
// create do not pay for its registers.
__attribute__((noinline)) bool build(const trl_time_range *tr) {
    ++g_builds;
    g_index.built = false;
    std::memset(g_index.slots, 0, sizeof g_index.slots);
    g_index.entries = 0;
    g_index.max_index = 0;
    int64_t order = 0;
    const trl_period *before = nullptr;
    for (const trl_period *p = tr->periods; p != nullptr; before = p, p = p->next) {
        if (order == kPeriodIndexMaxList) return false;
        const uint64_t at = insert(p, before, order++);
        if (before == nullptr) g_index.head_slot = at;
        if (p->index > g_index.max_index) g_index.max_index = p->index;
    }
    g_index.max_known = true;
    g_index.range = tr;
    g_index.head = tr->periods;
    g_index.count = tr->period_count;
    g_index.head_order = 0;
    g_index.built = true;
    return true;
}

bool describes(const trl_time_range *tr, const trl_period *head, int32_t count) {
    return g_index.built && g_index.range == tr && g_index.head == head && g_index.count == count;
}

// True when the index describes tr's list, built now if needed.
bool ready_for(const trl_time_range *tr) {
    if (!g_index.open) return false;
    return describes(tr, tr->periods, tr->period_count) || build(tr);
}

}  // namespace

PeriodKey period_key(const trl_mibtime &start, const trl_mibtime &end, uint32_t weekdays) {
    PeriodKey key{};
    std::memcpy(&key.start, start.octet, sizeof key.start);
    std::memcpy(&key.end, end.octet, sizeof key.end);
    key.weekdays = weekdays;
    return key;
}

void period_index_open() {
    g_index.open = true;
    g_index.built = false;
}

void period_index_close() {
    g_index.open = false;
    g_index.built = false;
}

void period_index_drop() { g_index.built = false; }

unsigned long period_index_builds() { return g_builds; }

namespace {

// The lookups once ready_for(tr) holds.
void find_ready(const PeriodKey &key, PeriodTest test, const void *arg, IndexedPeriod *out) {
    const Entry *best = nullptr;
    const uint64_t hash = hash_of(key);
    for (uint64_t i = home_of(hash); g_index.slots[i].period != nullptr; i = (i + 1) & kSlotMask) {
        const Entry &e = g_index.slots[i];
        if (e.hash != hash || (best != nullptr && e.order > best->order)) continue;
        if (test(e.period, arg)) best = &e;
    }
    g_index.last_found = best;
    *out = best != nullptr ? IndexedPeriod{best->period, best->before} : IndexedPeriod{nullptr, nullptr};
}

// Only after the period with the largest index was deleted; out of line
// like build.
__attribute__((noinline)) void rescan_max_index() {
    g_index.max_index = 0;
    for (const Entry &e : g_index.slots)
        if (e.period != nullptr && e.period->index > g_index.max_index) g_index.max_index = e.period->index;
    g_index.max_known = true;
}

bool surely_free_ready(uint64_t index) {
    if (!g_index.max_known) rescan_max_index();
    return index > g_index.max_index;
}

}  // namespace

bool period_index_find(const trl_time_range *tr, const PeriodKey &key, PeriodTest test, const void *arg,
                       IndexedPeriod *out) {
    if (!ready_for(tr)) return false;
    find_ready(key, test, arg, out);
    return true;
}

bool period_index_find_with_free(const trl_time_range *tr, const PeriodKey &key, PeriodTest test, const void *arg,
                                 uint64_t index, IndexedPeriod *out, bool *index_free) {
    if (!ready_for(tr)) return false;
    find_ready(key, test, arg, out);
    *index_free = out->period == nullptr && surely_free_ready(index);
    return true;
}

void period_index_note_created(const trl_time_range *tr, const trl_period *p) {
    if (!describes(tr, p->next, tr->period_count - 1)) {
        g_index.built = false;
        return;
    }
    if (g_index.entries == kPeriodIndexMaxList) {
        g_index.built = false;
        return;
    }
    if (p->next != nullptr) {
        Entry &old_head = g_index.slots[g_index.head_slot];
        if (old_head.period != p->next) {
            g_index.built = false;
            return;
        }
        old_head.before = p;
    }
    g_index.head_slot = insert(p, nullptr, --g_index.head_order);
    if (g_index.max_known && p->index > g_index.max_index) g_index.max_index = p->index;
    g_index.head = p;
    g_index.count = tr->period_count;
}

void period_index_note_unlinking(const trl_time_range *tr, const trl_period *p, const trl_period *before) {
    if (!describes(tr, before == nullptr ? p : tr->periods, tr->period_count)) {
        g_index.built = false;
        return;
    }
    const Entry *found = g_index.last_found;
    const int at = found != nullptr && found->period == p ? static_cast<int>(found - g_index.slots) : slot_of(p);
    g_index.last_found = nullptr;
    const int next = p->next != nullptr ? slot_of(p->next) : -1;
    if (at < 0 || (p->next != nullptr && next < 0)) {
        g_index.built = false;
        return;
    }
    if (next >= 0) g_index.slots[next].before = before;
    if (before == nullptr && next >= 0) g_index.head_slot = static_cast<uint64_t>(next);
    erase_slot(static_cast<uint64_t>(at));
    if (before == nullptr) g_index.head = p->next;
    --g_index.count;
    if (p->index == g_index.max_index) g_index.max_known = false;
}

}  // namespace trl::detail
