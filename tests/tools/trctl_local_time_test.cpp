// trctl's commands that work in local time, run as an operator runs them:
// the warning for a TZ that names no zone, and the week grid around the
// daylight-saving changes of Europe/Berlin (tzdata is installed where the
// tests run).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tool_run.h"
#include "trserv_harness.h"

using trl::test::SplitRun;
using trl::test::TempDir;

namespace {

// `env` is put before trctl ("env TZ=... "); stdout and stderr kept apart.
SplitRun trctl(const TempDir &dir, const std::string &env, const std::string &args) {
    return trl::test::run_split(dir.path(), env + TRCTL_PATH + " " + args);
}

constexpr const char kSchedule[] =
    "time-range early\n"
    "  periodic daily 01:00 to 03:59\n"
    "time-range office\n"
    "  periodic weekdays 08:00 to 17:30\n";

class TrctlLocalTime : public ::testing::Test {
protected:
    void SetUp() override { dir.write("s", kSchedule); }
    std::string file() const { return dir.path() + "/s"; }
    TempDir dir;
};

TEST_F(TrctlLocalTime, ATzThatNamesNoZoneIsWarnedOfByEveryLocalTimeCommand) {
    const std::string f = file();
    const std::string commands[] = {
        "eval " + f + " office 2027-01-04 08:00",
        "eval --json " + f + " office 2027-01-04 08:00",
        "week " + f + " office 2027-01-04",
        "next " + f + " office 2 --from '2027-01-04 08:00'",
    };
    struct Zone {
        const char *env;
        const char *warning;   // empty: none
    } zones[] = {
        {"env TZ=Europe/Berln ",
         "trctl: warning: TZ='Europe/Berln' names no zone file (none under /usr/share/zoneinfo) and is no POSIX TZ "
         "rule: local time is taken as UTC (+0000); give a zone name, a rule, or unset TZ for the system's zone "
         "(/etc/localtime)\n"},
        {"env TZ=garbage ", "trctl: warning: TZ='garbage' names no zone file"},
        {"env TZ= ", "trctl: warning: TZ is set but names no zone: local time is taken as UTC"},
        {"env TZ=Berlin TZDIR=/usr/share/zoneinfo/Europe ", ""},
        {"env TZ=Europe/Berlin TZDIR=/nonexistent ", "trctl: warning: TZ='Europe/Berlin' names no zone file (none under /nonexistent)"},
        {"env TZ=Europe/Berlin ", ""},
        {"env TZ=:UTC ", ""},
        {"env TZ=CET-1CEST,M3.5.0,M10.5.0/3 ", ""},
        {"env -u TZ ", ""},
    };
    for (const Zone &z : zones) {
        for (const std::string &c : commands) {
            const SplitRun r = trctl(dir, z.env, c);
            EXPECT_EQ(r.status, 0) << z.env << c << "\n" << r.err;
            EXPECT_FALSE(r.out.empty()) << z.env << c;
            if (*z.warning == '\0') {
                EXPECT_EQ(r.err, "") << z.env << c;
            } else {
                EXPECT_EQ(r.err.rfind(z.warning, 0), 0u) << z.env << c << "\n" << r.err;
                EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
            }
        }
    }
    // A command that reads no local time says nothing of the zone.
    const SplitRun check = trctl(dir, "env TZ=Europe/Berln ", "check " + f);
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.err, "");
}

// The whole output of week for the spring and autumn weeks of 2026 in
// Europe/Berlin and for a week without a change, which reads as it always has.
TEST_F(TrctlLocalTime, WeekMarksTheChangedHoursAndSaysWhereTheZoneChanges) {
    const std::string days = "               00  02  04  06  08  10  12  14  16  18  20  22\n";
    const std::string plain = "..######........................................\n";
    auto rows = [&](int month, int first, int count) {
        static const char *names[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
        std::string out;
        for (int d = 0; d < count; ++d) {
            char head[32];
            std::snprintf(head, sizeof head, "%s 2026-%02d-%02d ", names[d], month, first + d);
            out += head + plain;
        }
        return out;
    };
    struct Case {
        const char *env;
        const char *date;   // any day of the week
        std::string want;
    } cases[] = {
        {"env TZ=Europe/Berlin ", "2026-03-29",
         "time range early, week of Monday 2026-03-23  ('#' inside, '+' partly, '.' outside; '~' the clocks skip "
         "it)\n" + days + rows(3, 23, 6) +
             "Sun 2026-03-29 ..##~~##........................................\n"
             "zone: TZ=Europe/Berlin, CET (+0100)\n"
             "Sun 2026-03-29: CEST (+0200) from 03:00\n"},
        {"env TZ=Europe/Berlin ", "2026-10-19",
         "time range early, week of Monday 2026-10-19  ('#' inside, '+' partly, '.' outside; '=' inside, '*' partly, "
         "':' outside, the clocks show it twice)\n" + days + rows(10, 19, 6) +
             "Sun 2026-10-25 ..##==##........................................\n"
             "zone: TZ=Europe/Berlin, CEST (+0200)\n"
             "Sun 2026-10-25: CET (+0100) from 02:00, the second time\n"},
        {"env TZ=Europe/Berlin ", "2026-07-05",
         "time range early, week of Monday 2026-06-29  ('#' inside, '+' partly, '.' outside)\n" + days +
             "Mon 2026-06-29 " + plain + "Tue 2026-06-30 " + plain + "Wed 2026-07-01 " + plain +
             "Thu 2026-07-02 " + plain + "Fri 2026-07-03 " + plain + "Sat 2026-07-04 " + plain + "Sun 2026-07-05 " +
             plain + "zone: TZ=Europe/Berlin, CEST (+0200)\n"},
        // A change at the week's very first minute is the week's: the zone
        // line gives the zone before it.
        {"env TZ=AAA0BBB,M3.5.1/0,M10.5.0 ", "2026-04-05",
         "time range early, week of Monday 2026-03-30  ('#' inside, '+' partly, '.' outside; '~' the clocks skip "
         "it)\n" + days + "Mon 2026-03-30 ~~######........................................\n" +
             "Tue 2026-03-31 " + plain + "Wed 2026-04-01 " + plain + "Thu 2026-04-02 " + plain + "Fri 2026-04-03 " +
             plain + "Sat 2026-04-04 " + plain + "Sun 2026-04-05 " + plain +
             "zone: TZ=AAA0BBB,M3.5.1/0,M10.5.0, AAA (+0000)\n"
             "Mon 2026-03-30: BBB (+0100) from 01:00\n"},
        // One at the first minute after the week belongs to the next.
        {"env TZ=AAA0BBB,M3.5.1/0,M10.5.0 ", "2026-03-29",
         "time range early, week of Monday 2026-03-23  ('#' inside, '+' partly, '.' outside)\n" + days +
             rows(3, 23, 7) + "zone: TZ=AAA0BBB,M3.5.1/0,M10.5.0, AAA (+0000)\n"},
    };
    for (const Case &c : cases) {
        const SplitRun r = trctl(dir, c.env, "week " + file() + " early " + c.date);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.want) << c.env << c.date;
    }
}

}  // namespace
