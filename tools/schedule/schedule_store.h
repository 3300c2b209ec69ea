// A parsed schedule loaded into the library's own store, and the week grid
// drawn with the library's membership test: trctl answers exactly as a
// client of the library would.
#ifndef TRL_TOOLS_SCHEDULE_STORE_H
#define TRL_TOOLS_SCHEDULE_STORE_H

#include <string>
#include <vector>

#include "schedule.h"

namespace trl::tools {

// Creates every range and period of `schedule` in the library's table (this
// process's copy). False with a reason when the store refuses one.
bool load_into_store(const Schedule &schedule, std::string &error);

// The library's answer for a calendar moment (local fields, no time zone
// arithmetic): TRL_IN_RANGE, TRL_NOT_IN_RANGE or TRL_RANGE_ERROR.
int answer_at(const std::string &name, int year, int month, int day, int hour, int minute);

// The library's answer for every minute of the week holding a date, from
// its Monday 00:00 (wall-clock minutes, as the grid draws them).
constexpr int kWeekMinutes = 7 * 24 * 60;
struct WeekAnswers {
    int year = 0, month = 0, day = 0;   // the Monday
    std::vector<bool> inside;           // kWeekMinutes entries
};
WeekAnswers week_answers(const std::string &name, int year, int month, int day);

// Seven rows (Monday to Sunday of the week holding the given date), one
// column per half hour of the local clock: '#' inside for the whole half
// hour, '+' for part of it, '.' outside; '=', '*' and ':' the same for a half
// hour the clocks show twice (the answer is the same both times); '~' for one
// they skip. The head's legend names the marks of the last two kinds only
// when the grid has them.
std::string week_grid(const std::string &name, int year, int month, int day);

// The same grid of given answers, with a line of '^' under each day that
// has marked half hours (one flag per half hour, 7 x 48), below its marks.
constexpr int kWeekCells = 7 * 48;
std::string week_grid_marked(const std::string &name, const WeekAnswers &week, const std::vector<bool> &marked);

}  // namespace trl::tools

#endif  // TRL_TOOLS_SCHEDULE_STORE_H
