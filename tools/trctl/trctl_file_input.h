// What trctl's commands on schedule files share (trctl_file_cmds.cpp): the
// file or standard input read and loaded, dates and times read from the
// command line, and answers and moments written as text and JSON.
#ifndef TRL_TOOLS_TRCTL_FILE_INPUT_H
#define TRL_TOOLS_TRCTL_FILE_INPUT_H

#include <ctime>
#include <string>
#include <vector>

#include "schedule.h"

namespace trl::tools::trctl {

// Reads FILE, or standard input for "-", bounded like a file.
bool read_source(const std::string &file, std::string &text, trl::tools::ScheduleError &error);

// Loads FILE ("-": standard input) into this process's copy of the
// library's table; kOk when loaded, else said and the command's error code.
int load(const std::string &file, trl::tools::Schedule &schedule);

// YYYY-MM-DD of a real date.
bool parse_date(const std::string &s, int &y, int &m, int &d);
// "YYYY-MM-DD HH:MM" as two words, or as one (the --from value).
bool parse_date_clock(const std::string &date, const std::string &clock, int &y, int &m, int &d, int &h, int &min);
bool parse_date_clock(const std::string &both, int &y, int &m, int &d, int &h, int &min);
// The local time now, to the minute.
void now_fields(int &y, int &m, int &d, int &h, int &min);

// The moments a wall time given on the command line stands for; several when
// the clocks went back, none when they skipped it (said, and kUsage).
int resolve(const std::string &wall, int y, int m, int d, int h, int min, std::vector<time_t> &moments);

// "inside", "outside" or "unknown".
const char *answer_word(int answer);
// The zone's source for JSON: TZ's value, or null for the system's zone.
std::string json_tz();
// A moment's fields in JSON: its ISO 8601 time, zone abbreviation and offset.
std::string json_moment(time_t t);

}  // namespace trl::tools::trctl

#endif  // TRL_TOOLS_TRCTL_FILE_INPUT_H
