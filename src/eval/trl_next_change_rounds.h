// The steps of the next-change search, shared with its tests: the search
// looks ahead one round at a time and may skip ahead of a far window, and
// each of these introduces a moment at which a change must still be found.
#ifndef TRL_EVAL_TRL_NEXT_CHANGE_ROUNDS_H
#define TRL_EVAL_TRL_NEXT_CHANGE_ROUNDS_H

#include <cstdint>

namespace trl::detail {

constexpr int64_t kSecondsPerDay = 86400;
// One round: a week of local time and a day to spare. A stretch this long
// without a change has seen every weekday at every minute. A round from t
// covers every minute that begins after t and at or before t + kRoundLength.
constexpr int64_t kRoundLength = 8 * kSecondsPerDay;
// Larger than any change of the UTC offset: a moment this far before a local
// minute, by the offset of now, still lies before it in local time. A skip
// ahead of a window lands this far before the window's edge.
constexpr int64_t kSkipMargin = 2 * kSecondsPerDay;

}  // namespace trl::detail

#endif  // TRL_EVAL_TRL_NEXT_CHANGE_ROUNDS_H
