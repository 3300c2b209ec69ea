// trctl's commands on a schedule file, with the library's own store and
// membership test: check, eval, week and next.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "trctl_commands.h"
#include "trctl_file_input.h"
#include "trctl_text.h"
#include "trctl_time.h"
#include "tool_json.h"
#include "tool_mibtime_fields.h"
#include "tool_number.h"
#include "schedule.h"
#include "schedule_store.h"

namespace trl::tools::trctl {

namespace {

// The most changes `next` lists.
constexpr uint64_t kMaxNextCount = 10000;

}  // namespace

// Collects the whole input before handing it over: `text` is assigned only once standard input has
// been read to its end, so a failed read from there leaves it untouched and fills `error` instead.
bool read_source(const std::string &file, std::string &text, trl::tools::ScheduleError &error) {
    if (file != "-") return trl::tools::read_schedule_file(file, text, error);
    std::string data;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) {
        data.append(buf, n);
        // Checked after each block, so input without end is stopped at most one buffer past the
        // limit; exactly the limit still passes.
        if (data.size() > trl::tools::kMaxScheduleFileBytes) {
            error.file = "<stdin>";
            error.message = "too large (a schedule file has at most " +
                            std::to_string(trl::tools::kMaxScheduleFileBytes) + " bytes)";
            return false;
        }
    }
    // fread returns 0 both at the end of input and on a failure, and only ferror tells a complete
    // text from one cut short.
    if (std::ferror(stdin)) {
        error.file = "<stdin>";
        error.message = std::string("read error: ") + std::strerror(errno);
        return false;
    }
    text = std::move(data);
    return true;
}

// How FILE is named in messages: "<stdin>" for "-".
std::string shown_name(const std::string &file) { return file == "-" ? "<stdin>" : file; }

// Loads FILE (standard input for "-") into this process's copy of the
// library's table; 0 when loaded, kFileError (said) when it cannot be read,
// parsed or loaded.
int load(const std::string &file, trl::tools::Schedule &schedule) {
    trl::tools::ScheduleError error;
    std::string text;
    // The `||` stops at the first failure, so `error` describes the step that failed, and nothing
    // is parsed when the read went wrong.
    if (!read_source(file, text, error) || !trl::tools::parse_schedule_text(text, shown_name(file), schedule, error)) {
        complain(error.text());
        return kFileError;
    }
    std::string why;
    if (!trl::tools::load_into_store(schedule, why)) {
        complain(shown_name(file) + ": " + why);
        return kFileError;
    }
    return kOk;
}

// Takes one or two digits for month and day, so "2026-1-5" is a date too. The outputs may already
// be overwritten when it returns false, so callers must not use them then.
bool parse_date(const std::string &s, int &y, int &m, int &d) {
    // Digits and the two dashes only: the number reader below would also
    // take a sign or blanks inside ("2026-+1-05").
    const std::size_t first = s.find('-'), second = first == std::string::npos ? first : s.find('-', first + 1);
    // Demands exactly two dashes with something before, between and after them: "-1-05",
    // "2026--05", "2026-01-" and "2026-01-05-1" all stop here.
    if (s.find_first_not_of("0123456789-") != std::string::npos || first == 0 || second == std::string::npos ||
        second == first + 1 || second + 1 == s.size() || s.find('-', second + 1) != std::string::npos) {
        return false;
    }
    char tail = 0;
    // The widths and the trailing %c reject extra digits: in "2026-01-051" the day takes "05",
    // `tail` takes "1" and the count is 4, not 3. In "20260-01-05" the year stops after four
    // digits and the dash does not match.
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || y < 1 || m < 1 || m > 12 || d < 1 ||
        d > 31) {
        return false;
    }
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = 12;
    // timegm normalises the fields in place, so a day the month lacks rolls over: 31 April becomes
    // 1 May, and tm_mday is then 1 instead of 31. It works in UTC, so the local zone has no say in
    // whether a date exists.
    timegm(&tm);
    return tm.tm_mday == d;   // no 31 April
}

// "YYYY-MM-DD HH:MM" as two words or as one (blanks between them), in eval
// and in --from alike (main joins "--from DATE TIME" into one value).
bool parse_date_clock(const std::string &date, const std::string &clock, int &y, int &m, int &d, int &h, int &min) {
    return parse_date(date, y, m, d) && trl::tools::parse_clock(clock, h, min);
}

// Splits at the first run of blanks and leaves both halves to the two-word form. A date without a
// time fails here, having no blank or nothing after it.
bool parse_date_clock(const std::string &both, int &y, int &m, int &d, int &h, int &min) {
    const std::size_t blank = both.find(' ');
    if (blank == std::string::npos) return false;
    const std::size_t clock = both.find_first_not_of(' ', blank);
    return clock != std::string::npos && parse_date_clock(both.substr(0, blank), both.substr(clock), y, m, d, h, min);
}

void now_fields(int &y, int &m, int &d, int &h, int &min) {
    const std::tm tm = trl::tools::local_fields(std::time(nullptr));
    y = tm.tm_year + 1900;
    m = tm.tm_mon + 1;
    d = tm.tm_mday;
    h = tm.tm_hour;
    min = tm.tm_min;
}

namespace {

// The file loaded into the library's table, holding the range `name`.
int load_with_range(const std::string &file, const std::string &name) {
    // The parsed schedule is dropped on return; what stays is the library's table, which the
    // callers then ask by range name. A file that loads but lacks the name gives kNoRange,
    // distinct from load's kFileError.
    trl::tools::Schedule schedule;
    const int rc = load(file, schedule);
    if (rc != kOk) return rc;
    if (schedule.find(name) == nullptr) {
        complain(shown_name(file) + " has no time range '" + name + "'");
        return kNoRange;
    }
    return kOk;
}

}  // namespace

const char *answer_word(int answer) {
    // Any value but the two definite answers reads as "unknown", the library's error result
    // included.
    return answer == TRL_IN_RANGE ? "inside" : answer == TRL_NOT_IN_RANGE ? "outside" : "unknown";
}

std::string json_tz() {
    const char *tz = std::getenv("TZ");
    return tz == nullptr ? "null" : json_string(tz);
}

// Returns bare members without braces, so that callers can add their own, such as "answer", to the
// same object. The zone is only the first word of zone_at's text.
std::string json_moment(time_t t) {
    const std::string zone = trl::tools::zone_at(t);
    return "\"time\": " + json_string(trl::tools::iso_text(t)) + ", \"zone\": " +
           json_string(zone.substr(0, zone.find(' '))) + ", \"offset\": " +
           json_string(trl::tools::iso_offset_at(t));
}

// The moment a wall time given on the command line stands for; several
// when the clocks went back, none when they skipped it (said, kUsage).
int resolve(const std::string &wall, int y, int m, int d, int h, int min, std::vector<time_t> &moments) {
    // On kOk the list holds at least one moment, which lets cmd_next take front() unchecked.
    moments = trl::tools::moments_at(y, m, d, h, min);
    if (!moments.empty()) return kOk;
    // The change lies within the day before 03:00 the next morning at the
    // latest; the zones on either side of it say what happened.
    std::tm before = trl::tools::wall_fields(y, m, d, h, min);
    // mktime turns a skipped wall time into a real moment close to the gap. With 02:00 to 03:00
    // skipped, 02:30 comes out as 01:30 or 03:30, so three hours back and three hours on fall on
    // opposite sides of the change.
    const time_t guess = mktime(&before);
    complain(wall + " does not exist in " + trl::tools::zone_source() +
             ": the clocks skip it at a daylight-saving change (from " + trl::tools::zone_at(guess - 3 * 3600) +
             " to " + trl::tools::zone_at(guess + 3 * 3600) + ")");
    return kUsage;
}

// Here a file that cannot be read, parsed or loaded is a negative answer to the question asked,
// hence kNegative where `load` gives kFileError. The steps run from reading through checking and
// loading to lint, and the "ok" line appears only when all of them pass.
int cmd_check(const Args &args) {
    const std::string shown = shown_name(args[0]);
    std::string text;
    trl::tools::ScheduleError error;
    if (!read_source(args[0], text, error)) {
        complain(error.text());
        return kNegative;
    }
    trl::tools::Schedule schedule;
    trl::tools::ScheduleErrors errors;
    if (!trl::tools::check_schedule_text(text, shown, schedule, errors)) {
        std::string report;
        for (const trl::tools::ScheduleError &e : errors.list) report += e.text() + "\n";
        if (errors.more > 0) {
            report += shown + ": " + counted(errors.more, "more error") + " not shown (the first " +
                      std::to_string(errors.list.size()) + " are)\n";
        }
        // The total covers listed and unlisted errors alike: 20 listed and 5 more are reported as
        // 25.
        report += shown + ": " + counted(errors.list.size() + errors.more, "error");
        complain(report);
        return kNegative;
    }
    std::string why;
    if (!trl::tools::load_into_store(schedule, why)) {
        complain(shown + ": " + why);
        return kNegative;
    }
    const int rc = report_lint(schedule, shown, args.has("--strict"));
    if (rc != kOk) return rc;
    std::size_t periods = 0;
    for (const auto &r : schedule.ranges) periods += r.periods.size();
    std::printf("%s: ok, %s, %s\n", shown.c_str(), counted(schedule.ranges.size(), "time range").c_str(),
                counted(periods, "period").c_str());
    return kOk;
}

int cmd_eval(const Args &args) {
    warn_about_zone();
    int y = 0, m = 0, d = 0, h = 0, min = 0;
    std::vector<time_t> moments;
    const bool at_given = args.size() > 2;
    // Must come before the general parse, which would also refuse a lone date but could not say
    // that the time is what is missing.
    if (args.size() == 3 && parse_date(args[2], y, m, d)) {
        complain("expected a date and time as YYYY-MM-DD HH:MM: the time is missing after '" + args[2] + "'");
        return kUsage;
    }
    if (at_given) {
        const bool read = args.size() == 4 ? parse_date_clock(args[2], args[3], y, m, d, h, min)
                                           : parse_date_clock(args[2], y, m, d, h, min);
        if (!read) {
            complain("expected a date and time as YYYY-MM-DD HH:MM");
            return kUsage;
        }
    } else {
        // These fields only supply the wall text that is printed. The moment asked about comes
        // from the clock itself, so a repeated hour does not turn "now" into two moments.
        now_fields(y, m, d, h, min);
    }
    int rc = load_with_range(args[0], args[1]);
    if (rc != kOk) return rc;
    char wall[48];
    std::snprintf(wall, sizeof wall, "%04d-%02d-%02d %02d:%02d", y, m, d, h, min);
    if (at_given) {
        rc = resolve(wall, y, m, d, h, min, moments);
        if (rc != kOk) return rc;
    } else {
        moments.push_back(std::time(nullptr));
    }
    // The library's own question, once for each moment the wall time means.
    int worst = kOk;
    std::string json;
    for (time_t t : moments) {
        const int answer = trl_is_time_in_time_range(args[1].c_str(), &t);
        const int code = answer == TRL_IN_RANGE ? kOk : answer == TRL_NOT_IN_RANGE ? kNegative : kNoRange;
        // The highest code wins: when a repeated hour is inside the range once and outside once,
        // the command returns kNegative.
        if (code > worst) worst = code;
        if (args.json) {
            json += std::string(json.empty() ? "" : ", ") + "{" + json_moment(t) + ", \"answer\": \"" +
                    answer_word(answer) + "\"}";
        } else {
            std::printf("%s at %s %s, %s: %s\n", args[1].c_str(), wall, trl::tools::zone_at(t).c_str(),
                        trl::tools::zone_source().c_str(), answer_word(answer));
        }
    }
    if (args.json) {
        std::printf("{\"range\": %s, \"wall\": %s, \"tz\": %s, \"answers\": [%s]}\n", json_string(args[1]).c_str(),
                    json_string(wall).c_str(), json_tz().c_str(), json.c_str());
    }
    return worst;
}

int cmd_week(const Args &args) {
    warn_about_zone();
    int y = 0, m = 0, d = 0, h = 0, min = 0;
    if (args.size() == 3) {
        if (!parse_date(args[2], y, m, d)) {
            complain("expected a date as YYYY-MM-DD");
            return kUsage;
        }
    } else {
        // Without a date the grid is drawn for today; the hour and minute are filled in but not
        // used.
        now_fields(y, m, d, h, min);
    }
    // Has to precede week_grid, which gets just the range's name and no schedule.
    int rc = load_with_range(args[0], args[1]);
    if (rc != kOk) return rc;
    // The grid is drawn in wall-clock time; the lines under it say in which zone.
    std::fputs((trl::tools::week_grid(args[1], y, m, d) + trl::tools::week_zone_lines(y, m, d)).c_str(), stdout);
    return kOk;
}

int cmd_next(const Args &args) {
    warn_about_zone();
    uint64_t count = 5;
    // COUNT is optional: `count` stays 5 without it, and a given one must lie between 1 and
    // kMaxNextCount.
    if (args.size() == 3 && !trl::tools::parse_whole_number(args[2], 1, kMaxNextCount, count)) {
        complain(trl::tools::whole_number_error("COUNT", "a number", args[2], 1, kMaxNextCount));
        return kUsage;
    }
    time_t from = std::time(nullptr);
    if (args.has("--from")) {
        const std::string at = args.value("--from");
        int y = 0, m = 0, d = 0, h = 0, min = 0;
        std::vector<time_t> moments;
        if (!parse_date_clock(at, y, m, d, h, min)) {
            complain("expected --from 'YYYY-MM-DD HH:MM'");
            return kUsage;
        }
        const int rc = resolve(at, y, m, d, h, min, moments);
        if (rc != kOk) return rc;
        // A wall time that occurs twice yields two moments; the listing starts from the first one
        // resolve gives.
        from = moments.front();
    }
    int rc = load_with_range(args[0], args[1]);
    if (rc != kOk) return rc;
    // The loop below moves `from` along, so the starting point is kept for the JSON output.
    const time_t start = from;
    time_t at = from;
    const int first = trl_is_time_in_time_range(args[1].c_str(), &at);
    // Without a definite answer at the start there is nothing for the changes to follow on from,
    // so the command ends before printing any.
    if (first != TRL_IN_RANGE && first != TRL_NOT_IN_RANGE) {
        complain("the library cannot answer for " + args[1] + " at " + trl::tools::wall_text(from));
        return kNoRange;
    }
    if (!args.json) {
        std::printf("%s from %s %s, %s: %s\n", args[1].c_str(), trl::tools::wall_text(from).c_str(),
                    trl::tools::zone_at(from).c_str(), trl::tools::zone_source().c_str(), answer_word(first));
    }
    std::string json;
    uint64_t found = 0;
    int result = 1;
    // Each search starts at the change found before it. With changes at 08:00 and 17:00 and a
    // count of 2, the second search runs from 08:00, finds 17:00, and the loop ends with `result`
    // still 0. A break skips the step, so `from` then remains at the last change found, or at the
    // start if there was none.
    for (time_t when = 0; found < count; from = when) {
        int after = 0;
        result = trl_next_time_range_change(args[1].c_str(), from, &when, &after);
        if (result != 0) break;
        ++found;
        if (args.json) {
            json += std::string(json.empty() ? "" : ", ") + "{" + json_moment(when) + ", \"answer\": \"" +
                    answer_word(after) + "\"}";
        } else {
            std::printf("  %s %s  %s\n", trl::tools::wall_text(when).c_str(), trl::tools::zone_at(when).c_str(),
                        answer_word(after));
        }
    }
    // Result 2 means the search gave out, not that the answer stays the same for good. In text
    // mode the changes found so far are already printed; in JSON mode nothing is.
    if (result == 2) {
        complain("the library cannot look past " + trl::tools::wall_text(from));
        return kNegative;
    }
    if (args.json) {
        // "final" is true only if the library reported no further change. When the count ran out
        // first it is false, since nobody asked what follows the last one listed.
        std::printf("{\"range\": %s, \"tz\": %s, \"from\": {%s, \"answer\": \"%s\"}, \"changes\": [%s], "
                    "\"final\": %s}\n",
                    json_string(args[1]).c_str(), json_tz().c_str(), json_moment(start).c_str(), answer_word(first),
                    json.c_str(), result == 1 ? "true" : "false");
    } else if (result == 1) {
        std::printf("  (no %schange after that)\n", found == 0 ? "" : "further ");
    }
    return kOk;
}

}  // namespace trl::tools::trctl
