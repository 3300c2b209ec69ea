// Writing schedules in the schedule file's syntax, so that the parser reads
// back exactly the same records, and comparing two schedules record by record.
#include "schedule_print.h"

#include <cstdio>
#include <cstring>

#include "tool_mibtime_fields.h"

namespace trl::tools {
namespace {

constexpr const char *kDays[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr const char *kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
constexpr uint32_t kAllDays = 0x7F;
constexpr uint32_t kWeekdays = 0x1F;
constexpr uint32_t kWeekend = 0x60;

// What the parser refuses wherever it stands in a line (it is neither a day
// nor a time), for a value that no file can give.
constexpr const char *kUnwritable = "?";

bool date_part_zero(const trl_mibtime &t) { return t.octet[0] == 0 && t.octet[1] == 0 && t.octet[2] == 0 && t.octet[3] == 0; }

bool clock_valid(const trl_mibtime &t) {
    return t.octet[4] <= 23 && t.octet[5] <= 59 && t.octet[6] == 0 && t.octet[7] == 0;
}

// A period's time of day as the parser builds it: no date part, no seconds.
bool time_of_day_valid(const trl_mibtime &t) { return date_part_zero(t) && clock_valid(t); }

// "HH:MM D Month YYYY" for a date the parser can give, else the refused word.
std::string date_time_text(const trl_mibtime &t) {
    const int year = t.octet[0] * 256 + t.octet[1];
    const int month = t.octet[2];
    const int day = t.octet[3];
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) ||
        !clock_valid(t)) {
        return kUnwritable;
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s %d %s %04d", clock_text(t).c_str(), day, kMonths[month - 1], year);
    return buf;
}

// The shortest usual words for a weekday mask: daily, weekdays (plus the one
// weekend day), the days Monday to Friday followed by weekend, or the days
// one by one.
std::string days_text(uint32_t mask) {
    if (mask == 0 || (mask & ~kAllDays) != 0) return kUnwritable;
    if (mask == kAllDays) return "daily";
    std::string out;
    auto add = [&out](const char *word) {
        if (!out.empty()) out += ' ';
        out += word;
    };
    uint32_t left = mask;
    if ((mask & kWeekdays) == kWeekdays) {
        add("weekdays");
        left &= ~kWeekdays;
    }
    const bool weekend = (left & kWeekend) == kWeekend;
    if (weekend) left &= ~kWeekend;
    for (int d = 0; d < 7; ++d) {
        if (left & (1u << d)) add(kDays[d]);
    }
    if (weekend) add("weekend");
    return out;
}

uint32_t next_days(uint32_t days) { return ((days << 1) | (days >> 6)) & kAllDays; }

int single_day(uint32_t mask) {
    for (int d = 0; d < 7; ++d) {
        if (mask == (1u << d)) return d + 1;
    }
    return 0;
}

// A window on days as the parser makes it for a line whose end is not before
// its start.
bool plain_days_period(const SchedulePeriod &p) {
    return p.type == TRL_PERIOD_DAYS && p.end_day == 7 && time_of_day_valid(p.start) && time_of_day_valid(p.end) &&
           std::memcmp(p.end.octet, p.start.octet, 8) >= 0;
}

// The two halves the parser makes of "DAYS S to E" with E before S: DAYS
// from S to 23:59, then the following days from 00:00 to E.
bool past_midnight_pair(const SchedulePeriod &evening, const SchedulePeriod &morning) {
    return plain_days_period(evening) && plain_days_period(morning) &&
           same_time(evening.end, time_of_day(23, 59)) && same_time(morning.start, time_of_day(0, 0)) &&
           morning.weekdays == next_days(evening.weekdays) &&
           std::memcmp(morning.end.octet, evening.start.octet, 8) < 0;
}

std::string raw_bytes(const trl_mibtime &t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X%02X%02X%02X%02X", t.octet[0], t.octet[1], t.octet[2],
                  t.octet[3], t.octet[4], t.octet[5], t.octet[6], t.octet[7]);
    return buf;
}

// The text after "periodic " for one period, or the refused word with the
// record's fields in a comment.
std::string period_text(const SchedulePeriod &p) {
    if (plain_days_period(p) && days_text(p.weekdays) != kUnwritable) {
        return days_text(p.weekdays) + " " + clock_text(p.start) + " to " + clock_text(p.end);
    }
    // A span never starts and ends on one day: the parser keeps that as a
    // one-day window.
    const int start_day = single_day(p.weekdays);
    if (p.type == TRL_PERIOD_SPAN && start_day != 0 && p.end_day >= 1 && p.end_day <= 7 &&
        p.end_day != static_cast<uint32_t>(start_day) && time_of_day_valid(p.start) && time_of_day_valid(p.end)) {
        return std::string(kDays[start_day - 1]) + " " + clock_text(p.start) + " to " + kDays[p.end_day - 1] + " " +
               clock_text(p.end);
    }
    char fields[64];
    std::snprintf(fields, sizeof fields, "type %u days 0x%X end day %u", static_cast<unsigned>(p.type),
                  static_cast<unsigned>(p.weekdays), static_cast<unsigned>(p.end_day));
    return std::string(kUnwritable) + "  # not writable: " + fields + " from " + raw_bytes(p.start) + " to " +
           raw_bytes(p.end);
}

std::string period_difference(const SchedulePeriod &a, const SchedulePeriod &b) {
    if (a.type != b.type) return "type " + std::to_string(a.type) + " / " + std::to_string(b.type);
    if (a.weekdays != b.weekdays) return "days " + std::to_string(a.weekdays) + " / " + std::to_string(b.weekdays);
    if (a.end_day != b.end_day) return "end day " + std::to_string(a.end_day) + " / " + std::to_string(b.end_day);
    if (!same_time(a.start, b.start)) return "start " + raw_bytes(a.start) + " / " + raw_bytes(b.start);
    if (!same_time(a.end, b.end)) return "end " + raw_bytes(a.end) + " / " + raw_bytes(b.end);
    return "";
}

}  // namespace

std::string range_text(const ScheduleRange &range) {
    std::string out = "time-range " + range.name + "\n";
    const bool open_start_side = same_time(range.start, open_start());
    const bool open_end_side = same_time(range.end, open_end());
    if (!open_start_side || !open_end_side) {
        out += "  absolute";
        if (!open_start_side) out += " start " + date_time_text(range.start);
        if (!open_end_side) out += " end " + date_time_text(range.end);
        out += "\n";
    }
    const std::vector<SchedulePeriod> &p = range.periods;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (i + 1 < p.size() && past_midnight_pair(p[i], p[i + 1])) {
            out += "  periodic " + days_text(p[i].weekdays) + " " + clock_text(p[i].start) + " to " +
                   clock_text(p[i + 1].end) + "\n";
            ++i;
        } else {
            out += "  periodic " + period_text(p[i]) + "\n";
        }
    }
    return out;
}

std::string schedule_text(const Schedule &schedule) {
    std::string out;
    for (const ScheduleRange &r : schedule.ranges) out += range_text(r);
    return out;
}

std::string schedule_difference(const Schedule &a, const Schedule &b) {
    const std::size_t n = a.ranges.size() < b.ranges.size() ? a.ranges.size() : b.ranges.size();
    for (std::size_t i = 0; i < n; ++i) {
        const ScheduleRange &x = a.ranges[i];
        const ScheduleRange &y = b.ranges[i];
        const std::string where = "range " + std::to_string(i + 1) + " (" + x.name + ")";
        if (x.name != y.name) return where + ": name " + x.name + " / " + y.name;
        if (!same_time(x.start, y.start)) return where + ": start " + raw_bytes(x.start) + " / " + raw_bytes(y.start);
        if (!same_time(x.end, y.end)) return where + ": end " + raw_bytes(x.end) + " / " + raw_bytes(y.end);
        const std::size_t m = x.periods.size() < y.periods.size() ? x.periods.size() : y.periods.size();
        for (std::size_t k = 0; k < m; ++k) {
            const std::string d = period_difference(x.periods[k], y.periods[k]);
            if (!d.empty()) return where + ", period " + std::to_string(k + 1) + ": " + d;
        }
        if (x.periods.size() != y.periods.size()) {
            return where + ": " + std::to_string(x.periods.size()) + " / " + std::to_string(y.periods.size()) +
                   " periods";
        }
    }
    if (a.ranges.size() != b.ranges.size()) {
        return std::to_string(a.ranges.size()) + " / " + std::to_string(b.ranges.size()) + " ranges";
    }
    return "";
}

}  // namespace trl::tools
