// The next change of a range's answer: the first moment after a given one at
// which the membership test answers otherwise, and the answer from then on.
//
// The membership test sees only the local calendar minute of a moment (the
// seconds are dropped when the date-time is built). While the clock offset
// (the UTC offset, less any leap seconds the zone's clock counts) stays the
// same, local time runs with real time, so the answer can change
// only at a local minute where the window or a period crosses one of its
// thresholds, or at midnight (a new weekday); where the offset changes, it
// can change at that very second. The search works these candidate minutes
// out from the range and asks the real period test at them in time order,
// one stretch of constant offset at a time. After a whole week of local time
// without a change, the weekly part of the answer is settled and only the
// window can still change it, so the search skips ahead to the window.
#include <cstdint>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "eval/trl_next_change.h"
#include "base/trl_mibtime.h"
#include "base/trl_lock.h"
#include "eval/trl_next_change_rounds.h"
#include "eval/trl_period_test.h"
#include "store/trl_search.h"
#include "trl/records.h"
#include "trl/membership.h"

using namespace trl::detail;

namespace {

constexpr int64_t kNever = INT64_MAX;
constexpr int kMinutesPerDay = 1440;
// Offset changes lie months apart; sampling the offset this often finds each.
constexpr int64_t kProbeStep = 6 * 3600;
// A safety net only: each round covers a horizon, an offset change or a skip.
constexpr int kMaxRounds = 1024;

int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = floor_div(y, 400);
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct CivilDate {
    int64_t year;
    unsigned month, day;
};

CivilDate civil_from_days(int64_t z) {
    z += 719468;
    const int64_t era = floor_div(z, 146097);
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0), month, doy - (153 * mp + 2) / 5 + 1};
}

unsigned days_in_month(int64_t y, unsigned m) {
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// Local minutes are counted from 1970-01-01 00:00 on the local calendar. The
// date-time value holds years 0..65535 only; later minutes are not searched.
const int64_t kLastMinute = days_from_civil(65535, 12, 31) * kMinutesPerDay + kMinutesPerDay - 1;

// Weekday 1 Monday .. 7 Sunday; day 0 was a Thursday.
uint64_t weekday_of_day(int64_t day) { return static_cast<uint64_t>(day + 3 - floor_div(day + 3, 7) * 7) + 1; }

// The comparison key of a local minute, as the membership test builds it.
uint64_t minute_key(int64_t minute) {
    const int64_t day = floor_div(minute, kMinutesPerDay);
    const auto of_day = static_cast<unsigned>(minute - day * kMinutesPerDay);
    const CivilDate d = civil_from_days(day);
    return static_cast<uint64_t>(d.year & 0xffff) << 48 | uint64_t{d.month} << 40 | uint64_t{d.day} << 32 |
           uint64_t{of_day / 60} << 24 | uint64_t{of_day % 60} << 16;
}

// How many minutes of the day have a time-of-day key (date part zero) below
// `key`: the first ones, since the keys rise with the minute.
int minutes_below(uint64_t key) {
    if ((key >> 32) != 0) return kMinutesPerDay;
    const unsigned hour = static_cast<unsigned>(key >> 24) & 0xffu;
    const unsigned minute = static_cast<unsigned>(key >> 16) & 0xffu;
    // Seconds or tenths put the key past the start of its minute; a minute
    // byte of 60 or more, past every minute of its hour.
    const unsigned into_hour = minute + ((key & 0xffffu) != 0 ? 1u : 0u);
    const unsigned n = hour * 60 + (into_hour < 60 ? into_hour : 60);
    return n < kMinutesPerDay ? static_cast<int>(n) : kMinutesPerDay;
}

// How many have a key not above `key`.
int minutes_at_or_below(uint64_t key) { return key == UINT64_MAX ? kMinutesPerDay : minutes_below(key + 1); }

// First minute of the day (0..1439) whose time-of-day key, date part zero, is
// not below `key`; -1 when none is.
int first_of_day_at_or_after(uint64_t key) {
    const int n = minutes_below(key);
    return n < kMinutesPerDay ? n : -1;
}

// First local minute whose full key is not below `key`, or kNever.
int64_t first_minute_at_or_after(uint64_t key) {
    const int64_t year = static_cast<int64_t>(key >> 48);
    const unsigned month = static_cast<unsigned>(key >> 40) & 0xffu;
    const unsigned day = static_cast<unsigned>(key >> 32) & 0xffu;
    int64_t minute;
    if (month == 0) {
        minute = days_from_civil(year, 1, 1) * kMinutesPerDay;
    } else if (month > 12) {
        minute = days_from_civil(year + 1, 1, 1) * kMinutesPerDay;
    } else if (day == 0) {
        minute = days_from_civil(year, month, 1) * kMinutesPerDay;
    } else if (day > days_in_month(year, month)) {
        minute = (days_from_civil(year, month, days_in_month(year, month)) + 1) * kMinutesPerDay;
    } else {
        const int of_day = first_of_day_at_or_after(key & 0xffffffffu);
        const int64_t base = days_from_civil(year, month, day) * kMinutesPerDay;
        minute = of_day < 0 ? base + kMinutesPerDay : base + of_day;
    }
    return minute > kLastMinute ? kNever : minute;
}

int64_t first_minute_after(uint64_t key) { return key == UINT64_MAX ? kNever : first_minute_at_or_after(key + 1); }

// A period with what the search needs of it: the weekdays on which it can
// hold at all and, for a days period, the minutes of the day at which it
// holds on them; for a span, the minutes of the day at which its answer may
// change besides midnight (where the moment reaches its start, and where it
// passes its end: the only two comparisons the period test makes), in order,
// each with the time of day the period test is asked with.
struct PeriodCopy {
    trl_period period;
    unsigned days;  // bit 0 Monday .. bit 6 Sunday; none for a days period that holds at no minute
    int on_begin, on_end;  // days period: it holds at the minutes on_begin .. on_end - 1
    int mark_count;
    int marks[2];
    uint64_t mark_keys[2];  // time-of-day keys of the marks
};

// The range as it was under the lock.
struct RangeCopy {
    uint64_t start, end;
    int64_t first_inside;  // first minute at or after the window start
    int64_t first_after;   // first minute past the window end
    int count;
    PeriodCopy periods[TRL_PERIOD_MAX];
};

trl_mibtime time_of_day(unsigned minute_of_day) {
    trl_mibtime value{};
    value.octet[4] = static_cast<uint8_t>(minute_of_day / 60);
    value.octet[5] = static_cast<uint8_t>(minute_of_day % 60);
    return value;
}

// The days on which the period test can answer "inside" for a span: from its
// start day (the lowest day of the mask, Monday without one) through its end
// day, past Sunday when the end day comes first.
unsigned days_a_span_can_hold(const trl_period &p) {
    const unsigned mask = p.weekdays & 0x7fu;
    unsigned first = 1;
    if (mask != 0)
        while ((mask & (1u << (first - 1))) == 0) ++first;
    unsigned days = 0;
    for (unsigned w = 1; w <= 7; ++w) {
        const bool outside = p.end_day >= first ? (w < first || w > p.end_day) : (w < first && w > p.end_day);
        if (!outside) days |= 1u << (w - 1);
    }
    return days;
}

// A days period holds on a day of its mask exactly where the time of day is
// at or past its start and at or before its end: at the minutes from the
// first one not below the start up to the first one above the end (none when
// that comes first), and on no other day.
void prepare(PeriodCopy &p) {
    if (p.period.type == TRL_PERIOD_DAYS) {
        p.on_begin = minutes_below(mibtime_key(&p.period.start));
        p.on_end = minutes_at_or_below(mibtime_key(&p.period.end));
        p.days = p.on_begin < p.on_end ? p.period.weekdays & 0x7fu : 0u;
        return;
    }
    // A span's marks: the same two minutes, where they fall inside the day.
    const int a = minutes_below(mibtime_key(&p.period.start));
    const int b = minutes_at_or_below(mibtime_key(&p.period.end));
    p.days = days_a_span_can_hold(p.period);
    p.mark_count = 0;
    for (int m : {a < b ? a : b, a < b ? b : a}) {
        if (m <= 0 || m >= kMinutesPerDay || (p.mark_count > 0 && p.marks[p.mark_count - 1] == m)) continue;
        p.marks[p.mark_count] = m;
        const trl_mibtime value = time_of_day(static_cast<unsigned>(m));
        p.mark_keys[p.mark_count] = mibtime_key(&value);
        ++p.mark_count;
    }
}

// A local minute as the period test sees it: its time of day as a key
// (date part zero) and its weekday.
struct DayMinute {
    uint64_t time_of_day;
    uint64_t weekday;
};

DayMinute day_minute(int64_t minute) {
    const int64_t day = floor_div(minute, kMinutesPerDay);
    const trl_mibtime t = time_of_day(static_cast<unsigned>(minute - day * kMinutesPerDay));
    return {mibtime_key(&t), weekday_of_day(day)};
}

// The period test at a local minute.
bool period_holds_at(const trl_period &period, const DayMinute &at) {
    return period_holds(&period, at.time_of_day, at.weekday);
}

bool window_holds(const RangeCopy &r, int64_t minute) {
    const uint64_t key = minute_key(minute);
    return key >= r.start && key <= r.end;
}

bool some_period_holds(const RangeCopy &r, const DayMinute &at) {
    for (int i = 0; i < r.count; ++i)
        if (period_holds_at(r.periods[i].period, at)) return true;
    return false;
}

// The membership answer at a local minute: 0 inside, 1 outside.
int answer_at(const RangeCopy &r, int64_t minute) {
    if (!window_holds(r, minute)) return TRL_NOT_IN_RANGE;
    if (r.count == 0) return TRL_IN_RANGE;
    return some_period_holds(r, day_minute(minute)) ? TRL_IN_RANGE : TRL_NOT_IN_RANGE;
}

// Days from `weekday` (1..7) to the next later day in the mask `days`
// (bit 0 Monday), 1..7; the mask must not be empty.
unsigned days_to_next(unsigned days, unsigned weekday) {
    const unsigned later = ((days >> weekday) | (days << (7 - weekday))) & 0x7fu;
    return static_cast<unsigned>(__builtin_ctz(later)) + 1;
}

// A local minute with its day and that day's weekday, worked out once for
// every period the search asks about it.
struct MinuteOfDay {
    int64_t minute;
    int64_t day;
    uint64_t weekday;
};

MinuteOfDay minute_of_day(int64_t minute) {
    const int64_t day = floor_div(minute, kMinutesPerDay);
    return {minute, day, weekday_of_day(day)};
}

// First minute after x and before bound at which a span answers other than
// `now`, or kNever. A day on which it cannot hold is passed over (or, when it
// holds now, ends its run at midnight).
int64_t span_flip(const PeriodCopy &p, const MinuteOfDay &from, bool now, int64_t bound) {
    const int64_t x = from.minute;
    int64_t day = from.day;
    for (uint64_t weekday = from.weekday;; ++day, weekday = weekday == 7 ? 1 : weekday + 1) {
        const int64_t base = day * kMinutesPerDay;
        if (base >= bound) return kNever;
        if ((p.days & (1u << (weekday - 1))) == 0) {
            if (now) {
                if (base > x) return base;
                continue;
            }
            if (p.days == 0) return kNever;  // it never holds
            // Straight on to the day before the next one on which it can
            // hold; the loop's step takes the last day.
            const unsigned ahead = days_to_next(p.days, static_cast<unsigned>(weekday));
            day += ahead - 1;
            weekday += ahead - 1;  // at most 13: back into 1..7
            if (weekday > 7) weekday -= 7;
            continue;
        }
        if (base > x && period_holds(&p.period, 0, weekday) != now) return base;
        for (int i = 0; i < p.mark_count; ++i) {
            const int64_t m = base + p.marks[i];
            if (m <= x) continue;
            if (m >= bound) return kNever;
            if (period_holds(&p.period, p.mark_keys[i], weekday) != now) return m;
        }
    }
}

// A days period, from its run of minutes, when it does not hold at x: the
// first minute after x at which it does, later that day or on the next day of
// its mask; kNever when it holds at no minute.
int64_t days_run_begins(const PeriodCopy &p, const MinuteOfDay &from) {
    if (p.days == 0) return kNever;
    const int64_t today = from.day * kMinutesPerDay;
    const auto weekday = static_cast<unsigned>(from.weekday);
    if ((p.days & (1u << (weekday - 1))) != 0 && from.minute - today < p.on_begin) return today + p.on_begin;
    return today + days_to_next(p.days, weekday) * kMinutesPerDay + p.on_begin;
}

// The same when it holds at x: the first minute after x at which it does not,
// where its run ends that day, or the midnight it runs to; a run of whole days
// ends at the first day off its mask. kNever when it holds at every minute.
int64_t days_run_ends(const PeriodCopy &p, const MinuteOfDay &from) {
    const int64_t today = from.day * kMinutesPerDay;
    if (p.on_end < kMinutesPerDay) return today + p.on_end;
    if (p.on_begin > 0) return today + kMinutesPerDay;  // the next day's run begins after its midnight
    const unsigned days_off = ~p.days & 0x7fu;
    if (days_off == 0) return kNever;
    return today + days_to_next(days_off, static_cast<unsigned>(from.weekday)) * kMinutesPerDay;
}

// First minute after x and before bound at which the period answers other
// than `now`, its answer at x, or kNever.
int64_t period_flip(const PeriodCopy &p, const MinuteOfDay &from, bool now, int64_t bound) {
    if (p.period.type != TRL_PERIOD_DAYS) return span_flip(p, from, now, bound);
    const int64_t m = now ? days_run_ends(p, from) : days_run_begins(p, from);
    return m < bound ? m : kNever;
}

// First minute after x and before bound at which "some period holds" turns
// over, or kNever; `holds` is whether some period holds at x. The range has
// periods.
int64_t periods_flip(const RangeCopy &r, int64_t x, bool holds, int64_t bound) {
    if (!holds) {
        // The earliest period to begin; each one only searches up to the best so far.
        int64_t best = bound;
        const MinuteOfDay from = minute_of_day(x);
        for (int i = 0; i < r.count; ++i) {
            const int64_t m = period_flip(r.periods[i], from, false, best);
            if (m != kNever) best = m;
        }
        return best == bound ? kNever : best;
    }
    // Inside: follow the period that reaches farthest until a minute that no
    // period covers.
    for (int64_t at = x;;) {
        int64_t reach = at;
        bool any = false;
        const DayMinute here = day_minute(at);
        const MinuteOfDay from = minute_of_day(at);
        for (int i = 0; i < r.count; ++i) {
            if (!period_holds_at(r.periods[i].period, here)) continue;
            any = true;
            const int64_t m = period_flip(r.periods[i], from, true, bound);
            if (m == kNever) return kNever;
            if (m > reach) reach = m;
        }
        if (!any) return at;
        at = reach;
    }
}

// First local minute after x and before limit at which the range answers
// other than `answer` (its answer at x), taking local time to run evenly.
// Inside the window the answer tells whether some period holds. Up to the
// last minute a date-time can hold, the window still holds where that turns
// over, so the answer turns with it; past that the year wraps in the
// date-time, and the answer there is asked.
int64_t first_change(const RangeCopy &r, int answer, int64_t x, int64_t limit) {
    for (int64_t at = x;;) {
        int64_t next;
        if (!window_holds(r, at)) {
            next = at < r.first_inside ? r.first_inside : kNever;
        } else {
            next = r.first_after;
            if (r.count > 0) {
                const int64_t p = periods_flip(r, at, answer == TRL_IN_RANGE, next < limit ? next : limit);
                if (p < next && p <= kLastMinute) return p;
                if (p < next) next = p;
            }
        }
        if (next >= limit) return kNever;
        if (answer_at(r, next) != answer) return next;
        at = next;
    }
}

// A moment's local minute, its UTC offset (tm_gmtoff) and its clock offset:
// the seconds that turn the moment into local clock seconds since 1970-01-01
// 00:00 on the local calendar. That is the UTC offset, less the leap seconds
// counted so far where the zone's clock counts them (its minutes then begin
// that many seconds after the multiples of 60 of time_t). A leap second,
// which the clock shows as second 60 of its minute, is taken as a repeat of
// second 59: the offset steps down at the leap second itself, so the minute
// after it begins one second later than before.
struct Local {
    int64_t minute;
    long offset;
    long gmtoff;
};

int clock_second(const struct tm &tm) { return tm.tm_sec < 60 ? tm.tm_sec : 59; }

// False when the moment has no calendar fields or lies outside years 0..65535.
bool local_at(time_t t, Local &out) {
    struct tm tm {};
    if (localtime_r(&t, &tm) == nullptr) return false;
    const int64_t year = int64_t{tm.tm_year} + 1900;
    if (year < 0 || year > 65535) return false;
    out.minute = days_from_civil(year, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)) *
                     kMinutesPerDay +
                 tm.tm_hour * 60 + tm.tm_min;
    out.offset = static_cast<long>(out.minute * 60 + clock_second(tm) - static_cast<int64_t>(t));
    out.gmtoff = tm.tm_gmtoff;
    return true;
}

// The moment at which a local minute begins under a given offset.
time_t instant_of(int64_t minute, long offset) { return static_cast<time_t>(minute * 60 - offset); }

// The first minute that begins at or after `t` under `offset`, exclusive bound
// of the minutes that begin before `t`.
int64_t minutes_before(time_t t, long offset) { return -floor_div(-(static_cast<int64_t>(t) + offset), 60); }

// Exclusive bound of the minutes that begin at or before `t`: the round's
// last minute is the one that begins at its very end, if one does.
int64_t minutes_through(time_t t, long offset) { return minutes_before(t + 1, offset); }

static_assert(kProbeStep < kSecondsPerDay, "each probe lies less than a day after the last one");

// First second in (from, to] whose clock offset is not the one at `from`, or
// kNever. While it stays, the UTC offset stays and the clock's second of the
// day runs on with time_t from one probe to the next. Local time never jumps
// by a whole day without the UTC offset changing, and the leap seconds
// counted never change by a whole day, so no other change keeps both; and
// no division is needed per probe.
int64_t offset_change(time_t from, const Local &at_from, time_t to) {
    time_t lo = from;
    int64_t lo_of_day = static_cast<int64_t>(from) + at_from.offset;
    lo_of_day -= floor_div(lo_of_day, kSecondsPerDay) * kSecondsPerDay;
    const auto offset_stays = [&](time_t t) {
        struct tm tm {};
        if (localtime_r(&t, &tm) == nullptr) return false;
        int64_t expected = lo_of_day + (static_cast<int64_t>(t) - lo);
        if (expected >= kSecondsPerDay) expected -= kSecondsPerDay;
        if (tm.tm_gmtoff != at_from.gmtoff || tm.tm_hour * 3600 + tm.tm_min * 60 + clock_second(tm) != expected)
            return false;
        lo = t;
        lo_of_day = expected;
        return true;
    };
    while (lo < to) {
        time_t hi = to - lo > kProbeStep ? lo + kProbeStep : to;
        if (offset_stays(hi)) continue;
        while (hi - lo > 1) {
            const time_t mid = lo + (hi - lo) / 2;
            if (!offset_stays(mid)) hi = mid;  // else lo moved up to mid
        }
        return hi;
    }
    return kNever;
}

// 0 with the change, 1 when the answer stays, 2 when `from` has no local time.
int search(const RangeCopy &r, time_t from, time_t *when, int *answer_after) {
    Local here;
    if (!local_at(from, here)) return TRL_RANGE_ERROR;
    const int answer = answer_at(r, here.minute);
    const auto found = [&](time_t t) {
        *when = t;
        *answer_after = answer == TRL_IN_RANGE ? TRL_NOT_IN_RANGE : TRL_IN_RANGE;
        return 0;
    };

    time_t now = from;
    for (int round = 0; round < kMaxRounds; ++round) {
        const time_t horizon = now + kRoundLength;
        int64_t m = first_change(r, answer, here.minute, minutes_through(horizon, here.offset));
        const int64_t shift = offset_change(now, here, m != kNever ? instant_of(m, here.offset) : horizon);
        if (shift != kNever) {
            // Local time jumps at `shift`: the minutes before it, then the jump.
            m = first_change(r, answer, here.minute, minutes_before(static_cast<time_t>(shift), here.offset));
            if (m != kNever) return found(instant_of(m, here.offset));
            now = static_cast<time_t>(shift);
            if (!local_at(now, here)) return 1;
            if (answer_at(r, here.minute) != answer) return found(now);
            continue;
        }
        if (m != kNever) return found(instant_of(m, here.offset));

        // A week of local time, at one offset, without a change.
        Local later;
        if (!local_at(horizon, later)) return 1;
        const bool held_before = window_holds(r, here.minute), held_after = window_holds(r, later.minute);
        time_t skip_to = horizon;
        if (held_before && held_after) {
            // Inside the window throughout: the periods answer the same at every
            // minute of the week, so only the window's end can change the answer.
            if (answer != TRL_IN_RANGE || r.first_after == kNever) return 1;
            skip_to = instant_of(r.first_after, here.offset) - kSkipMargin;
        } else if (!held_after && later.minute >= r.first_after) {
            // Past the end farther than local time ever steps back.
            if (later.minute - r.first_after >= kSkipMargin / 60) return 1;
        } else if (!held_after && later.minute < r.first_inside) {
            if (r.first_inside == kNever) return 1;
            skip_to = instant_of(r.first_inside, here.offset) - kSkipMargin;
        }
        Local skipped;
        if (skip_to > horizon && local_at(skip_to, skipped) && answer_at(r, skipped.minute) == answer) {
            now = skip_to;
            here = skipped;
        } else {
            now = horizon;
            here = later;
        }
    }
    return 1;
}

}  // namespace

namespace trl::detail {

int next_change_in_current_zone(const char *name, time_t from, time_t *when, int *answer_after) {
    if (name == nullptr || when == nullptr || answer_after == nullptr || strnlen(name, TRL_NAME_SIZE) >= TRL_NAME_SIZE)
        return TRL_RANGE_ERROR;
    RangeCopy r;
    {
        ApplicationLock guard;
        const trl_time_range *tr = find_time_range(name);
        if (tr == nullptr) return TRL_RANGE_ERROR;
        r.start = mibtime_key(&tr->start);
        r.end = mibtime_key(&tr->end);
        r.count = 0;
        for (const trl_period *p = tr->periods; p != nullptr && r.count < TRL_PERIOD_MAX; p = p->next)
            r.periods[r.count++].period = *p;
    }
    r.first_inside = first_minute_at_or_after(r.start);
    r.first_after = first_minute_after(r.end);
    for (int i = 0; i < r.count; ++i) prepare(r.periods[i]);
    return search(r, from, when, answer_after);
}

}  // namespace trl::detail

extern "C" int trl_next_time_range_change(const char *name, time_t from, time_t *when, int *answer_after) {
    tzset();
    return next_change_in_current_zone(name, from, when, answer_after);
}
