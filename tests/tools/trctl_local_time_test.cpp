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

#include "trserv_harness.h"

using trl::test::TempDir;

namespace {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string file_text(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// `env` is put before trctl ("env TZ=... "); stdout and stderr kept apart.
ToolRun trctl(const TempDir &dir, const std::string &env, const std::string &args) {
    const std::string out = dir.path() + "/stdout", err = dir.path() + "/stderr";
    const int st = std::system(("timeout 20 " + env + TRCTL_PATH + " " + args + " >" + out + " 2>" + err).c_str());
    ToolRun r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = file_text(out);
    r.err = file_text(err);
    return r;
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
            const ToolRun r = trctl(dir, z.env, c);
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
    const ToolRun check = trctl(dir, "env TZ=Europe/Berln ", "check " + f);
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.err, "");
}

}  // namespace
