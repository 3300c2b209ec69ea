// trctl diff: what a reload from one schedule to another would change. The
// ranges added, removed and changed are those trserv's reload pushes (the
// same comparison); each is written in the file's syntax with - and + lines,
// and each changed range gets the week grids of the week asked and the next,
// marked where the library's answer differs between the two.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "schedule.h"
#include "schedule_diff.h"
#include "schedule_print.h"
#include "schedule_store.h"
#include "tool_json.h"
#include "tool_mibtime_fields.h"
#include "trctl_commands.h"
#include "trctl_time.h"
#include "trctl_file_input.h"
#include "trctl_text.h"

namespace trl::tools::trctl {
namespace {

// A schedule that cannot be read, parsed or fetched: neither "no change" nor
// "changes".
constexpr int kWeeksShown = 2;

// One of the two schedules compared. The Changed entries point into its ranges, so both sides have
// to stay alive and unmodified until the output is done.
struct Side {
    std::string shown;   // the file's name, "<stdin>" or "(served)"
    trl::tools::Schedule schedule;
};

// Fills one side and returns kOk, or says the error and returns the exit code for cmd_diff to pass
// on. The name shown is set before reading, since the parser receives it along with the text.
int read_side(const std::string &file, bool from_server, Side &side) {
    std::string text;
    trl::tools::ScheduleError error;
    if (from_server) {
        side.shown = "(served)";
        // Never 1, which would read as "something would change".
        const int rc = served_schedule_text(text);
        if (rc != kOk) return rc == kNegative ? kNoServer : rc;
    } else {
        side.shown = file == "-" ? "<stdin>" : file;
        if (!read_source(file, text, error)) {
            complain(error.text());
            return kFileError;
        }
    }
    if (!trl::tools::parse_schedule_text(text, side.shown, side.schedule, error)) {
        complain(error.text());
        return kFileError;
    }
    return kOk;
}

// A final newline makes no extra empty line, but empty lines inside the text are kept: "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// The lines of two blocks as a diff: ' ' kept, '-' only in the old, '+' only
// in the new (removals first), along their longest common subsequence (a block has at most
// about a hundred lines).
std::vector<std::string> line_diff(const std::vector<std::string> &a, const std::vector<std::string> &b) {
    const std::size_t n = a.size(), m = b.size();
    // common[i][j] is the length of the longest common subsequence of a from line i and b from
    // line j. The extra row and column stay zero and stand for a block that is used up.
    std::vector<std::vector<std::size_t>> common(n + 1, std::vector<std::size_t>(m + 1, 0));
    // Filled from the end backwards, because each cell needs those at i + 1 and j + 1.
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
        }
    }
    std::vector<std::string> out;
    std::size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[i] == b[j]) {
            out.push_back(" " + a[i++]);
            ++j;
        } else if (i < n && (j == m || common[i + 1][j] >= common[i][j + 1])) {
            out.push_back("-" + a[i++]);
        } else {
            out.push_back("+" + b[j++]);
        }
    }
    return out;
}

// The library's answers of one range for the weeks shown, from the range
// alone in the store (it is taken out again).
bool answers_of(const trl::tools::ScheduleRange &range, int y, int m, int d,
                std::vector<trl::tools::WeekAnswers> &weeks) {
    // A schedule holding only this range is loaded, so the answers come from the library itself
    // and not from a second reading of the rules here.
    trl::tools::Schedule alone;
    alone.ranges.push_back(range);
    std::string why;
    if (!trl::tools::load_into_store(alone, why)) {
        complain(why);
        return false;
    }
    for (int w = 0; w < kWeeksShown; ++w) {
        int wy = y, wm = m, wd = d;
        // Starts from the date asked each time, so week 0 holds that date and week 1 the one 7
        // days later; 2024-12-30 leads to 2025-01-06.
        trl::tools::shift_date(wy, wm, wd, 7 * w);
        weeks.push_back(trl::tools::week_answers(range.name, wy, wm, wd));
    }
    // The old and new versions carry the same name, so the one just asked is taken out before the
    // next call loads the other.
    trl_del_time_range(range.name.c_str());
    return true;
}

std::string date_text(int y, int m, int d) {
    // Three ints of full width with signs and two dashes take 35 characters, so the text cannot be
    // cut off.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

// "YYYY-MM-DD HH:MM" of a minute of a week.
std::string minute_text(const trl::tools::WeekAnswers &week, int minute) {
    int y = week.year, m = week.month, d = week.day;
    // Whole days go into the date and the rest into the clock: minute 1500 is one day on, with 60
    // minutes left, so 01:00 of the week's second day.
    trl::tools::shift_date(y, m, d, minute / (24 * 60));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %02d:%02d", date_text(y, m, d).c_str(), minute % (24 * 60) / 60, minute % 60);
    return buf;
}

// What both output forms need of one changed range. before[w] and after[w] hold the same week's
// answers, so they can be compared minute by minute.
struct Changed {
    const trl::tools::ScheduleRange *was = nullptr;
    const trl::tools::ScheduleRange *now = nullptr;
    std::vector<std::string> lines;
    std::vector<trl::tools::WeekAnswers> before, after;
};

// The JSON list of the minutes whose answer differs, as runs.
std::string json_answer_runs(const Changed &c) {
    std::string out;
    for (int w = 0; w < kWeeksShown; ++w) {
        const auto &old_week = c.before[w].inside;
        const auto &new_week = c.after[w].inside;
        // Each week is scanned on its own, so a difference that runs over the end of the first
        // week is listed as two runs.
        for (int at = 0; at < trl::tools::kWeekMinutes;) {
            if (old_week[at] == new_week[at]) {
                ++at;
                continue;
            }
            int end = at;
            // A run goes on while the answers differ and the new one stays the same. If minutes
            // 540 to 599 turn to inside and 600 to 659 to outside, that makes two runs. "to" is
            // the last differing minute, here 09:59, not the one after it.
            while (end + 1 < trl::tools::kWeekMinutes && old_week[end + 1] != new_week[end + 1] &&
                   new_week[end + 1] == new_week[at]) {
                ++end;
            }
            out += std::string(out.empty() ? "" : ", ") + "{\"from\": " +
                   json_string(minute_text(c.after[w], at)) + ", \"to\": " + json_string(minute_text(c.after[w], end)) +
                   ", \"old\": \"" + (old_week[at] ? "inside" : "outside") + "\", \"new\": \"" +
                   (new_week[at] ? "inside" : "outside") + "\"}";
            at = end + 1;
        }
    }
    return "[" + out + "]";
}

std::string json_lines(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines) out += std::string(out.empty() ? "" : ", ") + json_string(l);
    return "[" + out + "]";
}

// The grids of a changed range: the new answers, '^' where the old differ.
std::string marked_grids(const Changed &c) {
    std::string out;
    for (int w = 0; w < kWeeksShown; ++w) {
        std::vector<bool> marked(trl::tools::kWeekCells, false);
        bool any = false;
        for (int minute = 0; minute < trl::tools::kWeekMinutes; ++minute) {
            if (c.before[w].inside[minute] != c.after[w].inside[minute]) {
                // A cell covers 30 minutes and one differing minute marks it: minute 545 (09:05 on
                // the first day) marks cell 18, which starts at 09:00.
                marked[minute / 30] = true;
                any = true;
            }
        }
        const trl::tools::WeekAnswers &week = c.after[w];
        if (any) {
            out += trl::tools::week_grid_marked(c.now->name, week, marked);
        } else {
            out += "week of Monday " + date_text(week.year, week.month, week.day) + ": no answer changes\n";
        }
    }
    return out;
}

}  // namespace

// Checks all the arguments, reads both sides, works out every changed range, and only then prints,
// as JSON or as text. A failure on the way therefore leaves no partial diff on standard output.
int cmd_diff(const Args &args) {
    // With --server the old side comes from the server and only NEW is a word. In both forms NEW
    // is args[files - 1] and the optional date is args[files].
    const std::size_t files = args.has("--server") ? 1 : 2;
    if (args.size() != files && args.size() != files + 1) {
        complain(args.size() < files ? std::string("missing ") + (files == 2 && args.size() == 1 ? "NEW" : "OLD") +
                                           " for diff"
                                     : "unexpected argument '" + args[files + 1] + "' for diff");
        return kBadUsage;
    }
    warn_about_zone();
    // Standard input can be read through only once, so it cannot supply both sides.
    if (!args.has("--server") && args[0] == "-" && args[1] == "-") {
        complain("only one of OLD and NEW can be standard input (-)");
        return kUsage;
    }
    int y = 0, m = 0, d = 0, h = 0, min = 0;
    if (args.size() == files + 1) {
        // The date is checked before a file is read or the server asked, so a mistyped one fails
        // at once.
        if (!parse_date(args[files], y, m, d)) {
            complain("expected a date as YYYY-MM-DD");
            return kUsage;
        }
    } else {
        // Without a date the weeks start from today's; the hour and minute play no part in
        // choosing them.
        now_fields(y, m, d, h, min);
    }
    Side before, after;
    int rc = read_side(args.has("--server") ? std::string() : args[0], args.has("--server"), before);
    if (rc != kOk) return rc;
    rc = read_side(args[files - 1], false, after);
    if (rc != kOk) return rc;

    const std::vector<trl::tools::RangeChange> changes = trl::tools::diff_schedules(before.schedule, after.schedule);
    std::size_t counts[3] = {0, 0, 0};
    std::vector<Changed> changed;
    for (const trl::tools::RangeChange &ch : changes) {
        // The kind itself is the index, so the summary line depends on the enum's values running
        // added, removed, changed from 0.
        ++counts[ch.kind];
        if (ch.kind != trl::tools::RangeChange::kChanged) continue;
        Changed c;
        // A changed range has its name in both schedules, which is why the two pointers are
        // dereferenced without a test.
        c.was = before.schedule.find(ch.name);
        c.now = after.schedule.find(ch.name);
        c.lines = line_diff(lines_of(trl::tools::range_text(*c.was)), lines_of(trl::tools::range_text(*c.now)));
        // A range the store refuses ends in kFileError and not in kNegative, which would read as a
        // difference found.
        if (!answers_of(*c.was, y, m, d, c.before) || !answers_of(*c.now, y, m, d, c.after)) return kFileError;
        changed.push_back(std::move(c));
    }

    if (args.json) {
        std::string added, removed, json_changed;
        std::size_t next_changed = 0;
        for (const trl::tools::RangeChange &ch : changes) {
            if (ch.kind == trl::tools::RangeChange::kChanged) {
                // changed was filled in the order of changes, so one step for each kChanged entry
                // keeps the two lists together. Skipping or sorting either one would pair a name
                // with another range's data.
                const Changed &c = changed[next_changed++];
                json_changed += std::string(json_changed.empty() ? "" : ", ") + "{\"name\": " + json_string(ch.name) +
                                ", \"old\": " + json_string(trl::tools::range_text(*c.was)) + ", \"new\": " +
                                json_string(trl::tools::range_text(*c.now)) + ", \"lines\": " + json_lines(c.lines) +
                                ", \"answers\": " + json_answer_runs(c) + "}";
                continue;
            }
            const bool add = ch.kind == trl::tools::RangeChange::kAdded;
            // An added range exists only in the new schedule and a removed one only in the old, so
            // the side to search follows from the kind.
            const trl::tools::ScheduleRange *r = (add ? after : before).schedule.find(ch.name);
            std::string &list = add ? added : removed;
            list += std::string(list.empty() ? "" : ", ") + "{\"name\": " + json_string(ch.name) + ", \"text\": " +
                    json_string(trl::tools::range_text(*r)) + "}";
        }
        // The Mondays of the weeks compared.
        int my = y, mm = m, md = d;
        // Brings the date back to its week's Monday before adding 7 days: Wednesday 2024-05-15
        // gives 2024-05-13 and 2024-05-20.
        trl::tools::monday_of(my, mm, md);
        int ny = my, nm = mm, nd = md;
        trl::tools::shift_date(ny, nm, nd, 7);
        std::printf("{\"old\": %s, \"new\": %s, \"tz\": %s, \"weeks\": [%s, %s], \"added\": [%s], \"removed\": [%s], "
                    "\"changed\": [%s]}\n",
                    json_string(before.shown).c_str(), json_string(after.shown).c_str(), json_tz().c_str(),
                    json_string(date_text(my, mm, md)).c_str(),
                    json_string(date_text(ny, nm, nd)).c_str(),
                    added.c_str(), removed.c_str(), json_changed.c_str());
        // As with diff(1), 0 means no difference and 1 means there are some; real failures have
        // returned other codes above.
        return changes.empty() ? kOk : kNegative;
    }

    std::printf("--- %s\n+++ %s\n", before.shown.c_str(), after.shown.c_str());
    // Steps through changed in time with the kChanged entries, as in the JSON branch.
    std::size_t next_changed = 0;
    for (const trl::tools::RangeChange &ch : changes) {
        if (ch.kind == trl::tools::RangeChange::kAdded) {
            std::printf("@@ added %s\n%s", ch.name.c_str(),
                        prefixed("+", trl::tools::range_text(*after.schedule.find(ch.name))).c_str());
        } else if (ch.kind == trl::tools::RangeChange::kRemoved) {
            std::printf("@@ removed %s\n%s", ch.name.c_str(),
                        prefixed("-", trl::tools::range_text(*before.schedule.find(ch.name))).c_str());
        } else {
            const Changed &c = changed[next_changed++];
            std::printf("@@ changed %s\n", ch.name.c_str());
            for (const std::string &l : c.lines) std::printf("%s\n", l.c_str());
            std::fputs(marked_grids(c).c_str(), stdout);
        }
    }
    if (changes.empty()) {
        std::printf("no change\n");
    } else {
        std::printf("%zu added, %zu removed, %zu changed\n", counts[0], counts[1], counts[2]);
    }
    return changes.empty() ? kOk : kNegative;
}

}  // namespace trl::tools::trctl
