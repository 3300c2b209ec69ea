// The one walk of a period list that looks for a period: in list order from
// the first, the first period for which a test holds. Shared by the
// membership test, the duplicate check of period creation and the delete.
//
// Each step follows the real `next` pointer; nothing is remembered between
// walks. The periods of one list usually lie a fixed distance apart (the
// store allocates them one after another), so the walk guesses that the
// next period lies as far from this one as the last step went, and checks
// the guess against `next` before using it. While the guesses hold, the
// address of the next record is known without waiting for the load of
// `next`, and the processor reads it while it tests the current one. The
// walk guesses only after two steps of the same distance, so that a list
// whose records lie scattered is walked plainly.
#ifndef TRL_STORE_TRL_PERIOD_WALK_H
#define TRL_STORE_TRL_PERIOD_WALK_H

#include <cstdint>

#include "trl/records.h"

namespace trl::detail {

inline std::uintptr_t address_of(const trl_period *p) { return reinterpret_cast<std::uintptr_t>(p); }

// The first period from `p` on for which test(period) is true, or null;
// `before`, when given, receives the period ahead of it in the list (null
// for `p` itself or when none is found).
template <class Test>
const trl_period *find_period(const trl_period *p, Test &&test, const trl_period **before = nullptr) {
    const trl_period *prev = nullptr;
    const auto found = [&](const trl_period *at) {
        if (before != nullptr) *before = prev;
        return at;
    };
    if (before != nullptr) *before = nullptr;
    std::uintptr_t stride = 0;  // the distance of the last step
    while (p != nullptr) {
        if (test(p)) return found(p);
        const trl_period *next = p->next;
        if (next == nullptr) return nullptr;
        const std::uintptr_t step = address_of(next) - address_of(p);
        prev = p;
        p = next;
        if (step != stride) {
            stride = step;
            continue;
        }
        // Two steps of one distance: guess that the following ones keep it.
        for (;;) {
            if (test(p)) return found(p);
            next = p->next;
            const std::uintptr_t guess = address_of(p) + stride;
            // An equal copy the compiler cannot trace back to the comparison
            // below, so that the step stays independent of the load.
            std::uintptr_t ahead = guess;
            __asm__("" : "+r"(ahead));
            if (next == nullptr || address_of(next) != guess) break;
            prev = p;
            p = reinterpret_cast<const trl_period *>(ahead);
        }
        if (next == nullptr) return nullptr;
        stride = address_of(next) - address_of(p);
        prev = p;
        p = next;
    }
    return nullptr;
}

}  // namespace trl::detail

#endif  // TRL_STORE_TRL_PERIOD_WALK_H
