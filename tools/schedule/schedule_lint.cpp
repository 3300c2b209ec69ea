// Warnings over a parsed schedule. Each periodic line is taken as the set of
// minutes of the week it holds (a line past midnight gives two periods, one
// line); windows and the zone's skipped hours are compared with those sets.
#include "schedule_lint.h"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <climits>
#include <cstdio>
#include <map>

#include "tool_local_time.h"
#include "tool_mibtime_fields.h"

namespace trl::tools {

namespace {

constexpr int kDayMinutes = 24 * 60;
constexpr int kWeekMinutes = 7 * kDayMinutes;
using WeekMask = std::bitset<kWeekMinutes>;   // bit (day - 1) * 1440 + minute, day 1 Monday

constexpr const char *kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

int year_of(const trl_mibtime &t) { return t.octet[0] * 256 + t.octet[1]; }
int minute_of_day(const trl_mibtime &t) { return t.octet[4] * 60 + t.octet[5]; }

// Days since 1970-01-01 of a proleptic Gregorian date.
long days_from_civil(int y, int m, int d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}
long day_number(const trl_mibtime &t) { return days_from_civil(year_of(t), t.octet[2], t.octet[3]); }
// 0 Monday ... 6 Sunday.
int weekday_of(long days) { return static_cast<int>(((days % 7) + 7 + 3) % 7); }

// Minutes from..to, both in the week: a run of ones shifted into place,
// a word at a time rather than a bit at a time.
void set_minutes(WeekMask &m, int from, int to) {
    const std::size_t length = static_cast<std::size_t>(to - from + 1);
    m |= (WeekMask().set() >> (kWeekMinutes - length)) << static_cast<std::size_t>(from);
}

WeekMask period_mask(const SchedulePeriod &p) {
    WeekMask m;
    const int s = minute_of_day(p.start), e = minute_of_day(p.end);
    if (p.type == TRL_PERIOD_SPAN) {
        int start_day = 0;
        while (start_day < 7 && !(p.weekdays & (1u << start_day))) ++start_day;
        const int from = start_day * kDayMinutes + s;
        const int to = (static_cast<int>(p.end_day) - 1) * kDayMinutes + e;
        if (from <= to) {
            set_minutes(m, from, to);
        } else {
            set_minutes(m, from, kWeekMinutes - 1);
            set_minutes(m, 0, to);
        }
        return m;
    }
    for (int d = 0; d < 7; ++d) {
        if (p.weekdays & (1u << d)) set_minutes(m, d * kDayMinutes + s, d * kDayMinutes + e);
    }
    return m;
}

WeekMask day_mask(int weekday, int from, int to) {
    WeekMask m;
    set_minutes(m, weekday * kDayMinutes + from, weekday * kDayMinutes + to);
    return m;
}

// Unbounded on either side: the window holds whole weeks.
bool open_window(const ScheduleRange &r) { return same_time(r.start, open_start()) || same_time(r.end, open_end()); }
// No absolute window at all: valid at all times.
bool no_window(const ScheduleRange &r) { return same_time(r.start, open_start()) && same_time(r.end, open_end()); }

// The minutes of the week the window holds; all of them for a window of
// more than a week.
WeekMask window_mask(const ScheduleRange &r) {
    WeekMask m;
    if (open_window(r)) return m.set();
    const long first = day_number(r.start), last = day_number(r.end);
    if (last - first > 8) return m.set();
    for (long d = first; d <= last; ++d) {
        const int from = d == first ? minute_of_day(r.start) : 0;
        const int to = d == last ? minute_of_day(r.end) : kDayMinutes - 1;
        if (from <= to) m |= day_mask(weekday_of(d), from, to);
    }
    return m;
}

std::string wall_text(const trl_mibtime &t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %d %s %04d", clock_text(t).c_str(), t.octet[3],
                  t.octet[2] >= 1 && t.octet[2] <= 12 ? kMonths[t.octet[2] - 1] : "?", year_of(t));
    return buf;
}

std::string clock_of_minute(int minute) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d", minute / 60 % 100, minute % 60);
    return buf;
}

// A stretch of wall-clock time the local zone skips: on `day` (days since
// the epoch), minutes [from, to) of it do not exist.
struct SkippedHour {
    long day = 0;
    int from = 0;
    int to = 0;
    std::string date;   // YYYY-MM-DD
    std::string zones;  // "CET to CEST"
};

// The skipped hours of the year after `now`: where the offset grows, found
// an hour at a time and then to the second.
std::vector<SkippedHour> skipped_hours(time_t now) {
    std::vector<SkippedHour> out;
    constexpr time_t kStep = 3600;
    std::tm before = local_fields(now);
    for (time_t t = now + kStep; t <= now + 366 * 86400; t += kStep) {
        const std::tm after = local_fields(t);
        if (after.tm_gmtoff > before.tm_gmtoff) {
            time_t lo = t - kStep, hi = t;   // offset of lo is the old one, of hi the new one
            while (hi - lo > 1) {
                const time_t mid = lo + (hi - lo) / 2;
                (local_fields(mid).tm_gmtoff == before.tm_gmtoff ? lo : hi) = mid;
            }
            const std::tm last = local_fields(lo), first = local_fields(hi);
            SkippedHour s;
            s.day = days_from_civil(first.tm_year + 1900, first.tm_mon + 1, first.tm_mday);
            const long old_day = days_from_civil(last.tm_year + 1900, last.tm_mon + 1, last.tm_mday);
            s.from = last.tm_hour * 60 + last.tm_min + 1;
            s.to = first.tm_hour * 60 + first.tm_min;
            // A skip from midnight on starts the day.
            if (old_day + 1 == s.day && s.from == kDayMinutes) s.from = 0;
            if ((old_day == s.day || s.from == 0) && s.from < s.to) {
                char date[48];
                std::snprintf(date, sizeof date, "%04d-%02d-%02d", first.tm_year + 1900, first.tm_mon + 1,
                              first.tm_mday);
                s.date = date;
                s.zones = std::string(last.tm_zone ? last.tm_zone : "?") + " to " +
                          (first.tm_zone ? first.tm_zone : "?");
                out.push_back(s);
            }
        }
        before = after;
    }
    return out;
}

std::string folded(const std::string &name) {
    std::string out = name;
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct Linter {
    const std::string &file;
    std::vector<ScheduleError> found;

    void warn(int line, const std::string &message) { found.push_back({file, line, "warning: " + message}); }

    void range(const ScheduleRange &r, const trl_mibtime &now_wall, const std::vector<SkippedHour> &skipped) {
        const std::string name = "'" + r.name + "'";
        if (!same_time(r.end, open_end()) && std::lexicographical_compare(r.end.octet, r.end.octet + 6,
                                                                          now_wall.octet, now_wall.octet + 6)) {
            warn(r.line, "the absolute window of " + name + " ended at " + wall_text(r.end) +
                             ": the range is never inside again");
        }
        if (r.periods.empty()) {
            warn(r.line, name + " has no periodic line: it is inside at all times" +
                             std::string(no_window(r) ? "" : " of its absolute window") +
                             "; add 'periodic DAYS HH:MM to HH:MM' lines to limit it");
            return;
        }
        // The periods of one line together: a window past midnight is two.
        std::map<int, WeekMask> by_line;
        for (const SchedulePeriod &p : r.periods) by_line[p.line] |= period_mask(p);
        // A line can lie within only a line of at least as many minutes.
        struct Line {
            int line;
            WeekMask mask;
            std::size_t minutes;
        };
        std::vector<Line> lines;
        for (const auto &[line, mask] : by_line) lines.push_back({line, mask, mask.count()});
        const WeekMask window = window_mask(r);
        const long first_day = same_time(r.start, open_start()) ? LONG_MIN : day_number(r.start);
        const long last_day = same_time(r.end, open_end()) ? LONG_MAX : day_number(r.end);
        for (const Line &l : lines) {
            const int line = l.line;
            const WeekMask &mask = l.mask;
            if ((mask & window).none()) {
                warn(line, "this period never falls inside the absolute window of " + name + " (" +
                               wall_text(r.start) + " to " + wall_text(r.end) + "): it can never hold");
                continue;
            }
            for (const Line &o : lines) {
                const int other = o.line;
                const WeekMask &other_mask = o.mask;
                if (other == line || o.minutes < l.minutes || (mask & ~other_mask).any()) continue;
                // Two lines of the same moments: the later one is said.
                if (mask == other_mask && other > line) continue;
                warn(line, "every moment of this period is also in the one on line " + std::to_string(other) +
                               ": it adds nothing to " + name);
                break;
            }
            for (const SkippedHour &s : skipped) {
                if (s.day < first_day || s.day > last_day) continue;
                const int wd = weekday_of(s.day);
                const WeekMask that_day = mask & day_mask(wd, 0, kDayMinutes - 1);
                if (that_day.none() || (that_day & ~day_mask(wd, s.from, s.to - 1)).any()) continue;
                warn(line, "on " + s.date + " the clocks skip " + clock_of_minute(s.from) + " to " +
                               clock_of_minute(s.to) + " (" + s.zones + ") and this period lies only in that " +
                               "time: it does not hold that day");
            }
        }
    }
};

}  // namespace

std::vector<ScheduleError> lint_schedule(const Schedule &schedule, const std::string &file, time_t now) {
    Linter lint{file, {}};
    const std::tm tm = local_fields(now);
    const trl_mibtime now_wall = mibtime_of(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
    const std::vector<SkippedHour> skipped = skipped_hours(now);
    std::map<std::string, const ScheduleRange *> by_folded;
    for (const ScheduleRange &r : schedule.ranges) {
        lint.range(r, now_wall, skipped);
        const auto seen = by_folded.emplace(folded(r.name), &r);
        if (!seen.second) {
            lint.warn(r.line, "'" + r.name + "' differs from '" + seen.first->second->name + "' (line " +
                                  std::to_string(seen.first->second->line) +
                                  ") only in case: names are case-sensitive, so these are two ranges");
        }
    }
    std::stable_sort(lint.found.begin(), lint.found.end(),
                     [](const ScheduleError &a, const ScheduleError &b) { return a.line < b.line; });
    return lint.found;
}

}  // namespace trl::tools
