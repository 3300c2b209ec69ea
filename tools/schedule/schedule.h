// Schedule files of the time-range server: the records a file translates to
// (windows and weekly periods in the library's own encoding) and the parser.
// Shared by trserv (what it serves) and trctl (check, eval, week).
#ifndef TRL_TOOLS_SCHEDULE_H
#define TRL_TOOLS_SCHEDULE_H

#include <cstdint>
#include <string>
#include <vector>

#include "trl.h"
#include "tool_name_rule.h"

namespace trl::tools {

constexpr int kMaxRanges = TRL_TIME_RANGE_MAX;
constexpr int kMaxPeriods = TRL_PERIOD_MAX;

// One weekly period exactly as the library stores and tests it: time-of-day
// values carry a zero date part.
struct SchedulePeriod {
    uint32_t type = TRL_PERIOD_DAYS;
    uint32_t weekdays = 0;
    uint32_t end_day = 7;
    trl_mibtime start{};
    trl_mibtime end{};
    int line = 0;   // where it was written; not part of its content
};

// Same content as the library's duplicate test sees it (end_day counts for
// spans only).
bool same_period(const SchedulePeriod &a, const SchedulePeriod &b);

struct ScheduleRange {
    std::string name;
    trl_mibtime start{};   // open_start() when the file gives none
    trl_mibtime end{};     // open_end() when the file gives none
    std::vector<SchedulePeriod> periods;
    int line = 0;
};

struct Schedule {
    std::vector<ScheduleRange> ranges;
    const ScheduleRange *find(const std::string &name) const;
};

struct ScheduleError {
    std::string file;
    int line = 0;   // 0: the file as a whole (for one that cannot be read)
    std::string message;
    // "FILE:LINE: message", or "FILE: message" for line 0.
    std::string text() const;
};

// Parses a whole file's text. On failure `out` is left untouched and `error`
// names the first bad line (the first of check_schedule_text's list).
// A time of day as the schedule file writes it, HH:MM (the hour may have one
// digit), 00:00 to 23:59; trctl reads its times with it too. False, and
// nothing set, otherwise.
bool parse_clock(const std::string &s, int &hour, int &minute);

bool parse_schedule_text(const std::string &text, const std::string &file, Schedule &out,
                         ScheduleError &error);

// Every bad line of a text, in order, up to a bound; `more` counts those past it.
struct ScheduleErrors {
    std::vector<ScheduleError> list;
    std::size_t more = 0;
};

// What a compiler reports of a source: parses the whole text, going on after
// each bad line, and collects at most `max_errors` errors. True (and `out`
// set) when there is none; on failure `out` is left untouched.
constexpr std::size_t kMaxReportedErrors = 50;
bool check_schedule_text(const std::string &text, const std::string &file, Schedule &out, ScheduleErrors &errors,
                         std::size_t max_errors = kMaxReportedErrors);

// The largest schedule file read (far above 500 ranges of 100 periods).
constexpr std::size_t kMaxScheduleFileBytes = 16u << 20;

// Reads the whole of a regular file of at most kMaxScheduleFileBytes; a
// FIFO, device, directory or socket is refused without blocking. Symbolic
// links are followed. On failure `text` is left untouched and `error` says
// why (line 0).
bool read_schedule_file(const std::string &path, std::string &text, ScheduleError &error);
// read_schedule_file, then parse_schedule_text. trctl and trserv (start and
// reload) load through this one function, so they accept the same files.
bool load_schedule_file(const std::string &path, Schedule &out, ScheduleError &error);

// The open ends of an absolute window: every moment the library builds
// compares inside them (00:00 1 January 0000 and 23:59 31 December 65535).
trl_mibtime open_start();
trl_mibtime open_end();

bool same_time(const trl_mibtime &a, const trl_mibtime &b);

// The library's period request for a schedule period (index 0, no link).
trl_period to_trl_period(const SchedulePeriod &p);

}  // namespace trl::tools

#endif  // TRL_TOOLS_SCHEDULE_H
