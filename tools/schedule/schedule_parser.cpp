// Parser of schedule files: time-range blocks with an optional absolute window
// and weekly periodic lines, translated into the library's records. A file is
// applied whole or not at all. A bad line is reported by number and parsing
// goes on with the next line, so that one pass finds every bad line; after a
// bad time-range line the block's own lines are still checked, against a
// scratch range that is never kept.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "tool_mibtime_fields.h"
#include "tool_name_rule.h"
#include "schedule.h"
#include "schedule_suggest.h"

namespace trl::tools {
namespace {

// Turns the text of a schedule file into ranges with windows and weekly periods.
// parse_schedule_text and check_schedule_text both run a Parser and differ in how many errors it
// keeps. The Parser splits each line into tokens and passes them by keyword to parse_time_range,
// parse_absolute or parse_periodic; the last two write to the range that current() picks. One
// recorded error is enough for parse to leave the caller's schedule alone. A Parser is good for
// one text, since its line count and block state are not reset.
constexpr const char *kDayNames[7] = {"monday", "tuesday", "wednesday", "thursday",
                                      "friday", "saturday", "sunday"};
constexpr const char *kDayDisplay[7] = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                        "Friday", "Saturday", "Sunday"};
constexpr const char *kMonthNames[12] = {"january", "february", "march",     "april",
                                         "may",     "june",     "july",      "august",
                                         "september", "october", "november", "december"};
// Bit 0 is Monday and bit 6 Sunday, so 0x1F is Monday to Friday and 0x60 is Saturday and Sunday.
constexpr uint32_t kAllDays = 0x7F;
constexpr uint32_t kWeekdays = 0x1F;
constexpr uint32_t kWeekend = 0x60;

// Changes ASCII letters only, so the locale has no say and the bytes of UTF-8 text pass through as
// they are.
std::string lower(const std::string &s) {
    std::string r = s;
    for (char &c : r) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return r;
}

// Full name or its first three letters, any case. 1 Monday ... 7 Sunday, 0 none.
int day_number(const std::string &word) {
    const std::string w = lower(word);
    for (int i = 0; i < 7; ++i) {
        // Nothing between the two forms is taken: "tue" and "tuesday" give 2, "tues" gives 0.
        if (w == kDayNames[i] || w == std::string(kDayNames[i], 3)) return i + 1;
    }
    return 0;
}

// Day-set words: a single day, or daily / weekdays / weekend. 0 when none.
uint32_t day_set(const std::string &word) {
    const std::string w = lower(word);
    if (w == "daily") return kAllDays;
    if (w == "weekdays") return kWeekdays;
    if (w == "weekend") return kWeekend;
    const int d = day_number(word);
    // Day numbers start at 1 and bits at 0: Wednesday is day 3 and gives 1 << 2, which is 0x04.
    return d ? (1u << (d - 1)) : 0;
}

int month_number(const std::string &word) {
    const std::string w = lower(word);
    for (int i = 0; i < 12; ++i) {
        if (w == kMonthNames[i] || w == std::string(kMonthNames[i], 3)) return i + 1;
    }
    return 0;
}

// The words a misspelt one is compared with, as messages write them.
std::vector<std::string> day_hints(bool sets) {
    // The set words are offered only where a set is allowed; the end of a span must be one day.
    std::vector<std::string> out;
    for (const char *d : kDayDisplay) {
        out.push_back(d);
        out.push_back(std::string(d, 3));
    }
    if (sets) out.insert(out.end(), {"daily", "weekdays", "weekend"});
    return out;
}

std::vector<std::string> month_words() {
    std::vector<std::string> out;
    for (const char *m : kMonthNames) {
        std::string w = m;
        w[0] = static_cast<char>(w[0] - 'a' + 'A');
        out.push_back(w);
        out.push_back(w.substr(0, 3));
    }
    return out;
}

// " (did you mean 'WORD'?)" when one known word is close, else nothing.
std::string did_you_mean(const std::string &word, const std::vector<std::string> &known) {
    const std::string close = closest_word(word, known);
    return close.empty() ? "" : " (did you mean '" + close + "'?)";
}

// The UTF-8 encoding of U+FEFF, which some editors write first in a file.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// Callers test with this before std::stoi. With at least one digit and at most four, the
// conversion can neither throw nor overflow.
bool all_digits(const std::string &s, std::size_t min_len, std::size_t max_len) {
    if (s.size() < min_len || s.size() > max_len) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The first character alone decides, so "25:99" or "9am" counts as a time and is reported as a bad
// time, not as an unknown day.
bool looks_like_clock(const std::string &s) {
    return !s.empty() && s[0] >= '0' && s[0] <= '9';
}

// The octets run from the high byte of the year down through month, day, hour and minute, so byte
// order is time order.
int compare(const trl_mibtime &a, const trl_mibtime &b) { return std::memcmp(a.octet, b.octet, 8); }

// A token as an error message quotes it: control bytes written as \xNN (the
// text goes to terminals and logs), and a long token cut short.
std::string shown(const std::string &token) {
    constexpr std::size_t kMaxShown = 48;
    std::string out;
    // The limit counts bytes of the token, not of the output, where a control byte takes four
    // characters.
    for (std::size_t i = 0; i < token.size() && i < kMaxShown; ++i) {
        const unsigned char c = static_cast<unsigned char>(token[i]);
        if (is_control_byte(c)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (token.size() > kMaxShown) out += "...";
    return out;
}

// Tokens of one line: blanks and tabs separate, '#' starts a comment.
std::vector<std::string> tokens_of(const std::string &line) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : line) {
        // A '#' ends the line even inside a word: "office#1" gives the token "office".
        if (c == '#') break;
        // std::getline removes only the line feed, so a file with CRLF line ends leaves a '\r' on
        // each line; as a separator it disappears here.
        if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

class Parser {
public:
    Parser(const std::string &file, std::size_t max_errors, ScheduleErrors &errors)
        : file_(file), max_errors_(max_errors), errors_(errors) {}

    bool parse(const std::string &text, Schedule &out) {
        // A byte-order mark is read as nothing at the start of the file only.
        const bool marked = text.compare(0, 3, kByteOrderMark) == 0;
        // Left in place, the mark would stick to the first token and make its keyword unknown.
        std::istringstream in(marked ? text.substr(3) : text);
        std::string line;
        while (std::getline(in, line)) {
            // Counted before blank and comment lines are skipped, so that messages carry the line
            // number an editor shows.
            ++line_no_;
            const std::vector<std::string> tok = tokens_of(line);
            if (tok.empty()) continue;
            // The result is not needed here, because a bad line has left its mark in errors_ and
            // the next line is read either way.
            parse_line(tok);
        }
        // Success is judged by the list alone, so it must be empty at the start and have room for
        // at least one error.
        if (!errors_.list.empty()) return false;
        out = std::move(result_);
        return true;
    }

private:
    // Returns false in both branches, so that a caller can record a fault and leave in one
    // statement. Past the limit the fault is only counted.
    bool fail(const std::string &message) {
        if (errors_.list.size() >= max_errors_) {
            ++errors_.more;
            return false;
        }
        ScheduleError e;
        e.file = file_;
        e.line = line_no_;
        e.message = message;
        errors_.list.push_back(std::move(e));
        return false;
    }

    // The block that absolute and periodic lines belong to: the last range,
    // or the scratch range after a bad time-range line.
    ScheduleRange &current() { return in_scratch_ ? scratch_ : result_.ranges.back(); }

    // An empty message: the fault was already said.
    bool begin_scratch(const std::string &message) {
        // Started afresh for each bad time-range line, so that the periods of one bad block are
        // not taken as duplicates of another's or counted towards its limit.
        scratch_ = ScheduleRange{};
        scratch_.name = "(bad time-range on line " + std::to_string(line_no_) + ")";
        scratch_.line = line_no_;
        in_scratch_ = true;
        // The new block may have its own absolute line, whatever the block before it had.
        absolute_line_ = 0;
        return message.empty() ? false : fail(message);
    }

    bool parse_line(const std::vector<std::string> &tok) {
        const std::string key = lower(tok[0]);
        if (key == "time-range") return parse_time_range(tok);
        if (key == "absolute" || key == "periodic") {
            // Without this test current() would call back() on an empty vector. A bad first
            // time-range line is enough to pass, since its scratch range takes the lines.
            if (result_.ranges.empty() && !in_scratch_) {
                return fail("'" + key + "' outside a time range: begin the block with 'time-range NAME'");
            }
            return key == "absolute" ? parse_absolute(tok) : parse_periodic(tok);
        }
        // Reached when the mark is on a later line or twice at the start, as parse removes just
        // one. It is no separator and so is still joined to the keyword.
        if (tok[0].compare(0, 3, kByteOrderMark) == 0) {
            return fail("a UTF-8 byte-order mark (EF BB BF) starts this line: it is allowed only at the very start "
                        "of the file; remove it");
        }
        return fail("unknown keyword '" + shown(tok[0]) + "'" +
                    did_you_mean(tok[0], {"time-range", "absolute", "periodic"}) +
                    ": expected time-range, absolute or periodic");
    }

    bool parse_time_range(const std::vector<std::string> &tok) {
        if (tok.size() != 2) {
            return begin_scratch(tok.size() < 2 ? "time-range needs a name" : "time-range takes one name, found extra text '" + shown(tok[2]) + "'");
        }
        const std::string &name = tok[1];
        // The position counts from 1, so that 0 can mean no control byte; hence at - 1 as the
        // index.
        if (const std::size_t at = control_byte_in(name)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(name[at - 1]));
            return begin_scratch("time-range name '" + shown(name) + "' holds the control byte " + hex + " at position " +
                        std::to_string(at) + "; names may not hold bytes 0x00 to 0x1f or 0x7f");
        }
        if (name.size() > kMaxNameLength) {
            return begin_scratch("time-range name '" + shown(name) + "' has " + std::to_string(name.size()) +
                        " characters; at most " + std::to_string(kMaxNameLength) + " are allowed");
        }
        // Looks among the accepted ranges only. The lines of a repeated block go to the scratch
        // range and leave the first definition as it was.
        if (const ScheduleRange *old = result_.find(name)) {
            return begin_scratch("time range '" + name + "' is already defined on line " + std::to_string(old->line));
        }
        if (static_cast<int>(result_.ranges.size()) >= kMaxRanges) {
            // Each further range still opens a scratch block, though silently. Otherwise its lines
            // would be added to the last range accepted.
            if (table_full_) return begin_scratch("");
            table_full_ = true;
            return begin_scratch("more than " + std::to_string(kMaxRanges) + " time ranges");
        }
        // Cleared only once the name has passed every test; from here on current() gives the range
        // pushed below.
        in_scratch_ = false;
        ScheduleRange r;
        r.name = name;
        // The open ends stand for a missing absolute line, so later code can compare the window
        // without asking whether one was given.
        r.start = open_start();
        r.end = open_end();
        r.line = line_no_;
        result_.ranges.push_back(std::move(r));
        absolute_line_ = 0;
        return true;
    }

    // start|end HH:MM D Month YYYY, from tok[i]; advances i past it.
    bool parse_date_time(const std::vector<std::string> &tok, std::size_t &i, trl_mibtime &out) {
        const std::string side = lower(tok[i]);
        // The side word and four more tokens are needed: in "start 08:00 1 January 2026" they are
        // tok[i] to tok[i + 4].
        if (i + 4 >= tok.size()) {
            return fail("absolute " + side + " needs HH:MM D Month YYYY, for example '" + side +
                        " 08:00 1 January 2026'");
        }
        int hour = 0, minute = 0;
        if (!parse_clock(tok[i + 1], hour, minute)) {
            return fail("bad time '" + shown(tok[i + 1]) + "' after " + side + ": expected HH:MM from 00:00 to 23:59");
        }
        const int month = month_number(tok[i + 3]);
        if (month == 0) return fail("unknown month '" + shown(tok[i + 3]) + "'" + did_you_mean(tok[i + 3], month_words()));
        if (!all_digits(tok[i + 4], 4, 4) || std::stoi(tok[i + 4]) == 0) {
            return fail("bad year '" + shown(tok[i + 4]) + "': expected four digits, 0001 to 9999");
        }
        const int year = std::stoi(tok[i + 4]);
        // The day is checked after month and year, although it is written before them, because its
        // upper limit depends on both.
        if (!all_digits(tok[i + 2], 1, 2) || std::stoi(tok[i + 2]) < 1 ||
            std::stoi(tok[i + 2]) > days_in_month(year, month)) {
            return fail("bad day '" + shown(tok[i + 2]) + "' for " + tok[i + 3] + " " + tok[i + 4]);
        }
        const int day = std::stoi(tok[i + 2]);
        // Set together with i after the last test, so a failed call changes neither.
        out = mibtime_of(year, month, day, hour, minute);
        i += 5;
        return true;
    }

    bool parse_absolute(const std::vector<std::string> &tok) {
        ScheduleRange &r = current();
        // Set only by an absolute line that was accepted, so a correct line after a bad one is not
        // reported as a second.
        if (absolute_line_ != 0) {
            return fail("second absolute line for '" + r.name + "' (the first is on line " +
                        std::to_string(absolute_line_) + ")");
        }
        trl_mibtime start = open_start();
        trl_mibtime end = open_end();
        bool have_start = false, have_end = false;
        // parse_date_time moves i on by five tokens. A bare "absolute" skips the loop and is
        // accepted as a window open at both ends.
        for (std::size_t i = 1; i < tok.size();) {
            const std::string side = lower(tok[i]);
            // A start after an end is refused as well, so the order is fixed and each side comes
            // at most once.
            if (side == "start" && !have_start && !have_end) {
                if (!parse_date_time(tok, i, start)) return false;
                have_start = true;
            } else if (side == "end" && !have_end) {
                if (!parse_date_time(tok, i, end)) return false;
                have_end = true;
            } else {
                return fail("unexpected '" + shown(tok[i]) + "'" + did_you_mean(tok[i], {"start", "end"}) +
                            " in absolute: write 'absolute [start HH:MM D Month YYYY] "
                            "[end HH:MM D Month YYYY]'");
            }
        }
        // A side that was not given holds its open end, so the test also works for a window with
        // one side. Equal ends pass.
        if (compare(start, end) > 0) {
            return fail("absolute window of '" + r.name + "' ends before it starts");
        }
        // The window is built in local values and stored here, so a line that fails halfway leaves
        // the range unchanged.
        r.start = start;
        r.end = end;
        absolute_line_ = line_no_;
        return true;
    }

    bool parse_periodic(const std::vector<std::string> &tok) {
        static const std::string kForm =
            "write 'periodic DAYS HH:MM to HH:MM' or 'periodic DAY HH:MM to DAY HH:MM'";
        std::size_t i = 1;
        uint32_t days = 0;
        int day_words = 0;
        bool single_day = true;
        // Collects day words up to the first token that starts with a digit. "mon wed 08:00 to
        // 17:00" gives days 0x01 | 0x04 = 0x05 and day_words 2.
        for (; i < tok.size() && !looks_like_clock(tok[i]); ++i) {
            const uint32_t set = day_set(tok[i]);
            // Tested before the unknown-day message, which would otherwise call 'to' a misspelt
            // day.
            if (set == 0 && lower(tok[i]) == "to") {
                return fail(std::string(day_words > 0 ? "periodic needs a start time before 'to'"
                                                      : "periodic needs days and a start time before 'to'") +
                            ": " + kForm);
            }
            if (set == 0) return fail("unknown day '" + shown(tok[i]) + "'" + did_you_mean(tok[i], day_hints(true)) + ": " + kForm);
            // A set word such as "weekend" has no day number. It is noted here because a span,
            // seen only after 'to', must start on a single day.
            if (day_number(tok[i]) == 0) single_day = false;
            days |= set;
            ++day_words;
        }
        if (day_words == 0) return fail("periodic needs days before the start time: " + kForm);
        int sh = 0, sm = 0, eh = 0, em = 0;
        if (i >= tok.size()) return fail("periodic needs a start time: " + kForm);
        if (!parse_clock(tok[i], sh, sm)) {
            return fail("bad time '" + shown(tok[i]) + "': expected HH:MM from 00:00 to 23:59");
        }
        ++i;
        if (i >= tok.size() || lower(tok[i]) != "to") {
            return fail(std::string("expected 'to' after the start time") +
                        (i < tok.size() ? ", found '" + shown(tok[i]) + "'" : "") + ": " + kForm);
        }
        ++i;
        int end_day = 0;
        // A word here that is not a time must be the end day, and it alone makes the line a span.
        if (i < tok.size() && !looks_like_clock(tok[i])) {
            end_day = day_number(tok[i]);
            if (end_day == 0) {
                return fail("unknown end day '" + shown(tok[i]) + "'" + did_you_mean(tok[i], day_hints(false)) + ": " + kForm);
            }
            ++i;
        }
        if (i >= tok.size()) return fail("periodic needs an end time: " + kForm);
        if (!parse_clock(tok[i], eh, em)) {
            return fail("bad time '" + shown(tok[i]) + "': expected HH:MM from 00:00 to 23:59");
        }
        ++i;
        if (i < tok.size()) return fail("unexpected '" + shown(tok[i]) + "' after the end time: " + kForm);

        const trl_mibtime start = time_of_day(sh, sm);
        const trl_mibtime end = time_of_day(eh, em);
        std::vector<SchedulePeriod> add;
        if (end_day != 0) {
            // Both tests are needed: "mon tue" is two single days, and "daily" is one word for
            // seven.
            if (day_words != 1 || !single_day) {
                return fail("a span 'periodic DAY HH:MM to DAY HH:MM' starts on one day, not on '" +
                            tok[1] + (day_words > 1 ? " ..." : "") + "'");
            }
            const int start_day = day_number(tok[1]);
            if (start_day == end_day) {
                if (compare(end, start) < 0) {
                    // The day before wraps from Monday to Sunday. For "monday 22:00 to monday
                    // 06:00" the message offers Monday 22:00 to Tuesday 06:00, or two lines,
                    // Monday 22:00 to Sunday 23:59 and Monday 00:00 to 06:00.
                    const int before = start_day == 1 ? 7 : start_day - 1;
                    return fail("span from " + std::string(kDayDisplay[start_day - 1]) + " " + clock_text(start) +
                                " to the same day " + clock_text(end) + " contains nothing; for a window past "
                                "midnight write 'periodic " + kDayDisplay[start_day - 1] + " " + clock_text(start) +
                                " to " + kDayDisplay[start_day % 7] + " " + clock_text(end) +
                                "', for a whole week round write two lines: 'periodic " +
                                kDayDisplay[start_day - 1] + " " + clock_text(start) + " to " +
                                kDayDisplay[before - 1] + " 23:59' and 'periodic " +
                                kDayDisplay[start_day - 1] + " 00:00 to " + clock_text(end) + "'");
                }
                // A one-day span is a one-day window; kept as such so that a
                // delete by content can never match the other type.
                add.push_back(days_period(1u << (start_day - 1), start, end));
            } else {
                // The start day is stored as a bit and the end day as a number. "fri 18:00 to mon
                // 06:00" gives weekdays 0x10 and end_day 1, one period that runs over the end of
                // the week without being split.
                SchedulePeriod p;
                p.type = TRL_PERIOD_SPAN;
                p.weekdays = 1u << (start_day - 1);
                p.end_day = static_cast<uint32_t>(end_day);
                p.start = start;
                p.end = end;
                add.push_back(p);
            }
        } else if (compare(end, start) < 0) {
            // Past midnight: the evening part on the given days, the morning
            // part on the day after each of them.
            const uint32_t next = ((days << 1) | (days >> 6)) & kAllDays;
            // next is the day set turned by one day within seven bits, so Sunday (0x40) becomes
            // Monday (0x01). "weekdays 22:00 to 06:00" gives 0x1F from 22:00 to 23:59 and 0x3E
            // from 00:00 to 06:00.
            add.push_back(days_period(days, start, time_of_day(23, 59)));
            add.push_back(days_period(next, time_of_day(0, 0), end));
        } else {
            // Equal start and end times come here too; they do not count as running past midnight.
            add.push_back(days_period(days, start, end));
        }
        return add_periods(add);
    }

    static SchedulePeriod days_period(uint32_t days, const trl_mibtime &start, const trl_mibtime &end) {
        SchedulePeriod p;
        p.type = TRL_PERIOD_DAYS;
        p.weekdays = days;
        // The same value as the field's default; same_period ignores it for this type.
        p.end_day = 7;
        p.start = start;
        p.end = end;
        return p;
    }

    bool add_periods(std::vector<SchedulePeriod> &add) {
        ScheduleRange &r = current();
        // The halves of a window past midnight are added one by one. If only one slot is free, the
        // first stays in the range, but the error recorded for the second keeps the whole schedule
        // from being used.
        for (SchedulePeriod &p : add) {
            p.line = line_no_;
            bool dup = false;
            // Looked for before the size is tested, so repeating a period in a full range is no
            // error.
            for (const SchedulePeriod &q : r.periods) dup = dup || same_period(p, q);
            // The library keeps one copy of equal periods; so does the server,
            // so that deleting one of them later deletes exactly one.
            if (dup) continue;
            if (static_cast<int>(r.periods.size()) >= kMaxPeriods) {
                // Said once per range: the lines after it are the same fault.
                if (full_range_line_ == r.line) return false;
                // The line of its time-range keyword identifies a block, scratch ranges included.
                // Lines count from 1, so the initial 0 matches none.
                full_range_line_ = r.line;
                return fail("time range '" + r.name + "' has more than " + std::to_string(kMaxPeriods) +
                            " periods (a day-set window past midnight takes two)");
            }
            r.periods.push_back(p);
        }
        return true;
    }

    std::string file_;
    std::size_t max_errors_;
    // Belongs to the caller and must outlive the parser.
    ScheduleErrors &errors_;
    // The ranges accepted so far; moved to the caller only when the whole text is free of errors.
    Schedule result_;
    ScheduleRange scratch_;
    bool in_scratch_ = false;
    bool table_full_ = false;     // the ranges past the table's size are said once
    int full_range_line_ = 0;     // the range whose periods past the size were said
    int line_no_ = 0;
    // The accepted absolute line of the current block, 0 while there is none.
    int absolute_line_ = 0;
};

}  // namespace

// H of one or two digits, then two of minutes.
bool parse_clock(const std::string &s, int &hour, int &minute) {
    // Splits at the first colon, so "8:00:00" leaves "00:00" for the minutes and fails the digit
    // test.
    const std::size_t colon = s.find(':');
    if (colon == std::string::npos) return false;
    const std::string h = s.substr(0, colon);
    const std::string m = s.substr(colon + 1);
    if (!all_digits(h, 1, 2) || !all_digits(m, 2, 2)) return false;
    const int hh = std::stoi(h);
    const int mm = std::stoi(m);
    if (hh > 23 || mm > 59) return false;
    hour = hh;
    minute = mm;
    return true;
}

bool same_time(const trl_mibtime &a, const trl_mibtime &b) { return compare(a, b) == 0; }

bool same_period(const SchedulePeriod &a, const SchedulePeriod &b) {
    return a.type == b.type && a.weekdays == b.weekdays && same_time(a.start, b.start) &&
           same_time(a.end, b.end) && (a.type != TRL_PERIOD_SPAN || a.end_day == b.end_day);
}

const ScheduleRange *Schedule::find(const std::string &name) const {
    // Names are compared exactly, case included. The pointer is into ranges and holds only until
    // that vector changes.
    for (const ScheduleRange &r : ranges) {
        if (r.name == name) return &r;
    }
    return nullptr;
}

std::string ScheduleError::text() const {
    if (line == 0) return file + ": " + message;
    return file + ":" + std::to_string(line) + ": " + message;
}

// The first and last moment a built value can hold (month and day at least 1,
// seconds 0, a two-byte year): every moment compares inside them, and the
// library's show output prints them as dates.
trl_mibtime open_start() {
    // Year, hour and minute stay 0 from the initialiser; only month and day need a value.
    trl_mibtime t{};
    t.octet[2] = 1;
    t.octet[3] = 1;
    return t;
}

trl_mibtime open_end() {
    trl_mibtime t{};
    // Two bytes of 0xFF make the year 255 * 256 + 255 = 65535.
    t.octet[0] = 0xFF;
    t.octet[1] = 0xFF;
    t.octet[2] = 12;
    t.octet[3] = 31;
    t.octet[4] = 23;
    t.octet[5] = 59;
    return t;
}

trl_period to_trl_period(const SchedulePeriod &p) {
    // Zeroed first, so that the fields not set below are 0.
    trl_period r{};
    r.type = p.type;
    r.weekdays = p.weekdays;
    r.end_day = p.end_day;
    r.start = p.start;
    r.end = p.end;
    return r;
}

bool parse_schedule_text(const std::string &text, const std::string &file, Schedule &out,
                         ScheduleError &error) {
    ScheduleErrors errors;
    // The whole text is read even so; faults after the first are only counted, and the count is
    // dropped with errors. front() is valid because parse returns false only when the list holds
    // something.
    if (Parser(file, 1, errors).parse(text, out)) return true;
    error = errors.list.front();
    return false;
}

bool check_schedule_text(const std::string &text, const std::string &file, Schedule &out, ScheduleErrors &errors,
                         std::size_t max_errors) {
    // Errors left from an earlier call would make a good text fail, since parse looks at whether
    // the list is empty.
    errors = ScheduleErrors{};
    // A limit of 0 is raised to 1. With 0 a fault would be counted in more but not listed, and
    // parse would take the text as good.
    return Parser(file, max_errors == 0 ? 1 : max_errors, errors).parse(text, out);
}

}  // namespace trl::tools
