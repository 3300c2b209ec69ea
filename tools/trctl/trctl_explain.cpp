// trctl explain: why the library answers what it does for one range at one
// moment. The window's side of the moment, each period that holds then (or
// the nearest one and how far away it is), and the next change of the
// answer; every part is the library's own answer, each period asked alone.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "schedule.h"
#include "schedule_print.h"
#include "schedule_store.h"
#include "tool_json.h"
#include "tool_local_time.h"
#include "tool_mibtime_fields.h"
#include "trctl_commands.h"
#include "trctl_file_input.h"
#include "trctl_text.h"
#include "trctl_time.h"

namespace trl::tools::trctl {
namespace {

// How far back a period's last hold is looked for: a weekly period that
// holds at all held within the week before, with a day to spare for a
// daylight-saving change.
constexpr time_t kLookBack = 8 * 24 * 3600;

// What is known of one moment.
struct Moment {
    time_t t = 0;
    int answer = TRL_RANGE_ERROR;
    const char *window = "inside";   // "before", "inside" or "after" the absolute window
    bool has_next = false;
    time_t next = 0;
    int next_answer = 0;
    std::vector<std::size_t> holding;   // indices of the periods that hold
    // The nearest period when none holds: its index, the distance and the
    // minute it holds next (ahead) or held last (behind).
    bool has_nearest = false;
    std::size_t nearest = 0;
    bool ahead = true;
    time_t distance = 0;
    time_t nearest_at = 0;
};

// The text after the block's name line of a one-line range: "periodic ..."
// or "absolute ...".
std::string line_text(const trl::tools::ScheduleRange &range) {
    const std::string text = trl::tools::range_text(range);
    const std::size_t from = text.find('\n') + 1;
    std::size_t to = text.find('\n', from);
    if (to == std::string::npos) to = text.size();
    std::string line = text.substr(from, to - from);
    return line.substr(line.find_first_not_of(' '));
}

std::string period_line(const trl::tools::ScheduleRange &range, std::size_t i) {
    trl::tools::ScheduleRange one;
    one.name = range.name;
    one.start = trl::tools::open_start();
    one.end = trl::tools::open_end();
    one.periods.push_back(range.periods[i]);
    return line_text(one);
}

// "45 min", "2 h 30 min", "3 days 4 h": rounded down to the minute.
std::string duration_text(time_t seconds) {
    const long minutes = static_cast<long>(seconds / 60);
    const long days = minutes / (24 * 60), hours = minutes % (24 * 60) / 60, mins = minutes % 60;
    if (days > 0) return counted(days, "day") + (hours > 0 ? " " + std::to_string(hours) + " h" : "");
    if (hours > 0) return std::to_string(hours) + " h" + (mins > 0 ? " " + std::to_string(mins) + " min" : "");
    return std::to_string(mins) + " min";
}

// Before, inside or after the window, by the moment's local wall time to
// the minute (the ends are inclusive).
const char *window_side(const trl::tools::ScheduleRange &range, time_t t) {
    const std::tm tm = trl::tools::local_fields(t);
    const trl_mibtime now =
        trl::tools::mibtime_of(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
    if (std::memcmp(now.octet, range.start.octet, 6) < 0) return "before";
    if (std::memcmp(now.octet, range.end.octet, 6) > 0) return "after";
    return "inside";
}

// Whether period `i` alone holds at each moment, and how near it is when
// not; the range's name holds only that period meanwhile.
bool ask_period(const trl::tools::ScheduleRange &range, std::size_t i, std::vector<Moment> &moments) {
    trl::tools::Schedule alone;
    trl::tools::ScheduleRange one;
    one.name = range.name;
    one.start = trl::tools::open_start();
    one.end = trl::tools::open_end();
    one.periods.push_back(range.periods[i]);
    alone.ranges.push_back(one);
    trl_del_time_range(range.name.c_str());
    std::string why;
    if (!trl::tools::load_into_store(alone, why)) {
        complain(why);
        return false;
    }
    const char *name = range.name.c_str();
    for (Moment &m : moments) {
        time_t at = m.t;
        if (trl_is_time_in_time_range(name, &at) == TRL_IN_RANGE) {
            m.holding.push_back(i);
            continue;
        }
        auto consider = [&](bool ahead, time_t distance, time_t when) {
            if (m.has_nearest && distance >= m.distance) return;
            m.has_nearest = true;
            m.nearest = i;
            m.ahead = ahead;
            m.distance = distance;
            m.nearest_at = when;
        };
        time_t when = 0;
        int after = 0;
        if (trl_next_time_range_change(name, m.t, &when, &after) == 0) consider(true, when - m.t, when);
        // Its last hold: the last change to outside before the moment.
        bool ended = false;
        time_t last_end = 0;
        for (time_t from = m.t - kLookBack; trl_next_time_range_change(name, from, &when, &after) == 0 && when <= m.t;
             from = when) {
            if (after == TRL_NOT_IN_RANGE) {
                ended = true;
                last_end = when;
            }
        }
        // Its last minute is the one before that change.
        if (ended) consider(false, m.t - (last_end - 60), last_end - 60);
    }
    return true;
}

std::string json_wall_or_null(const trl_mibtime &t, const trl_mibtime &open) {
    if (trl::tools::same_time(t, open)) return "null";
    char buf[48];
    std::snprintf(buf, sizeof buf, "\"%04d-%02d-%02d %02d:%02d\"", t.octet[0] * 256 + t.octet[1], t.octet[2],
                  t.octet[3], t.octet[4], t.octet[5]);
    return buf;
}

std::string json_period(const trl::tools::ScheduleRange &range, std::size_t i) {
    return "{\"line\": " + std::to_string(range.periods[i].line) + ", \"text\": " +
           json_string(period_line(range, i)) + "}";
}

std::string json_of(const trl::tools::ScheduleRange &range, const Moment &m) {
    std::string out = "{" + json_moment(m.t) + ", \"answer\": \"" + answer_word(m.answer) + "\", \"window\": " +
                      "{\"position\": \"" + m.window + "\", \"start\": " +
                      json_wall_or_null(range.start, trl::tools::open_start()) +
                      ", \"end\": " + json_wall_or_null(range.end, trl::tools::open_end()) + "}, \"periods\": " +
                      std::to_string(range.periods.size()) + ", \"holding\": [";
    for (std::size_t k = 0; k < m.holding.size(); ++k) out += (k ? ", " : "") + json_period(range, m.holding[k]);
    out += "], \"nearest\": ";
    if (m.has_nearest) {
        const std::string p = json_period(range, m.nearest);
        out += p.substr(0, p.size() - 1) + ", \"direction\": \"" + (m.ahead ? "ahead" : "behind") +
               "\", \"minutes\": " + std::to_string(m.distance / 60) + ", \"at\": " +
               json_string(trl::tools::wall_text(m.nearest_at)) + "}";
    } else {
        out += "null";
    }
    out += ", \"next_change\": ";
    out += m.has_next ? "{" + json_moment(m.next) + ", \"answer\": \"" + answer_word(m.next_answer) + "\"}" : "null";
    return out + "}";
}

void print_text(const trl::tools::ScheduleRange &range, const std::string &wall, const Moment &m) {
    std::printf("%s at %s %s, %s: %s\n", range.name.c_str(), wall.c_str(), trl::tools::zone_at(m.t).c_str(),
                trl::tools::zone_source().c_str(), answer_word(m.answer));
    trl::tools::ScheduleRange window = range;
    window.periods.clear();
    const bool bounded = !trl::tools::same_time(range.start, trl::tools::open_start()) ||
                         !trl::tools::same_time(range.end, trl::tools::open_end());
    std::printf("  window: %s%s\n", m.window,
                bounded ? (" (" + line_text(window) + ")").c_str() : " (no absolute line: valid at all times)");
    if (range.periods.empty()) {
        std::printf("  periods: none, so inside throughout the window\n");
    } else if (!m.holding.empty()) {
        for (const std::size_t i : m.holding) {
            std::printf("  holds: %s (line %d)\n", period_line(range, i).c_str(), range.periods[i].line);
        }
    } else {
        std::printf("  periods: none of %zu holds\n", range.periods.size());
        if (m.has_nearest) {
            const std::string far = duration_text(m.distance);
            std::printf("  nearest: %s (line %d), %s (%s)\n", period_line(range, m.nearest).c_str(),
                        range.periods[m.nearest].line,
                        (m.ahead ? "holds in " + far : "last held " + far + " ago").c_str(),
                        trl::tools::wall_text(m.nearest_at).c_str());
        }
    }
    if (m.has_next) {
        std::printf("  next change: %s %s, %s (in %s)\n", trl::tools::wall_text(m.next).c_str(),
                    trl::tools::zone_at(m.next).c_str(), answer_word(m.next_answer),
                    duration_text(m.next - m.t).c_str());
    } else {
        std::printf("  next change: none, the answer stays\n");
    }
}

}  // namespace

int cmd_explain(const Args &args) {
    const std::size_t at = args.has("--server") ? 0 : 1;   // where NAME is
    if (args.size() < at + 1 || args.size() > at + 3) {
        complain(args.size() < at + 1 ? "missing NAME for explain" : "unexpected argument '" + args[at + 3] + "' for explain");
        return kBadUsage;
    }
    warn_about_zone();
    int y = 0, m = 0, d = 0, h = 0, min = 0;
    const bool given = args.size() > at + 1;
    if (args.size() == at + 2 && parse_date(args[at + 1], y, m, d)) {
        complain("expected a date and time as YYYY-MM-DD HH:MM: the time is missing after '" + args[at + 1] + "'");
        return kUsage;
    }
    if (given) {
        // The date and time as two words or one.
        const bool read = args.size() == at + 3 ? parse_date_clock(args[at + 1], args[at + 2], y, m, d, h, min)
                                                : parse_date_clock(args[at + 1], y, m, d, h, min);
        if (!read) {
            complain("expected a date and time as YYYY-MM-DD HH:MM");
            return kUsage;
        }
    } else {
        now_fields(y, m, d, h, min);
    }
    const std::string &name = args[at];
    trl::tools::Schedule schedule;
    std::string shown;
    if (args.has("--server")) {
        shown = "the server";
        std::string text;
        // Never 1, which would read as "outside".
        const int rc = served_schedule_text(text);
        if (rc != kOk) return rc == kNegative ? kNoServer : rc;
        trl::tools::ScheduleError error;
        std::string why;
        if (!trl::tools::parse_schedule_text(text, "(served)", schedule, error)) {
            complain(error.text());
            return kFileError;
        }
        if (!trl::tools::load_into_store(schedule, why)) {
            complain(why);
            return kFileError;
        }
    } else {
        shown = args[0] == "-" ? "<stdin>" : args[0];
        const int rc = load(args[0], schedule);
        if (rc != kOk) return rc;
    }
    const trl::tools::ScheduleRange *range = schedule.find(name);
    if (range == nullptr) {
        complain(shown + " has no time range '" + name + "'");
        return kNoRange;
    }
    char wall[48];
    std::snprintf(wall, sizeof wall, "%04d-%02d-%02d %02d:%02d", y, m, d, h, min);
    std::vector<time_t> times;
    if (given) {
        const int rc = resolve(wall, y, m, d, h, min, times);
        if (rc != kOk) return rc;
    } else {
        times.push_back(std::time(nullptr));
    }
    // The whole range first: its answer and next change.
    std::vector<Moment> moments;
    int worst = kOk;
    for (const time_t t : times) {
        Moment mo;
        mo.t = t;
        time_t asked = t;
        mo.answer = trl_is_time_in_time_range(name.c_str(), &asked);
        mo.window = window_side(*range, t);
        mo.has_next = trl_next_time_range_change(name.c_str(), t, &mo.next, &mo.next_answer) == 0;
        const int code = mo.answer == TRL_IN_RANGE ? kOk : mo.answer == TRL_NOT_IN_RANGE ? kNegative : kNoRange;
        if (code > worst) worst = code;
        moments.push_back(mo);
    }
    // Then each period alone.
    for (std::size_t i = 0; i < range->periods.size(); ++i) {
        if (!ask_period(*range, i, moments)) return kUsage;
    }
    // A nearest period is told only when none holds.
    for (Moment &mo : moments) mo.has_nearest = mo.has_nearest && mo.holding.empty();
    if (args.json) {
        std::string list;
        for (const Moment &mo : moments) list += (list.empty() ? "" : ", ") + json_of(*range, mo);
        std::printf("{\"range\": %s, \"wall\": %s, \"tz\": %s, \"moments\": [%s]}\n", json_string(name).c_str(),
                    json_string(wall).c_str(), json_tz().c_str(), list.c_str());
    } else {
        for (const Moment &mo : moments) print_text(*range, wall, mo);
    }
    return worst;
}

}  // namespace trl::tools::trctl
