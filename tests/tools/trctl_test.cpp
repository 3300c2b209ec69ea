// trctl as an operator runs it: its answers and exit codes for schedule
// files, and its commands through a running server's control socket.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "trserv_harness.h"

using trl::test::RawClient;
using trl::test::ServerProcess;
using trl::test::TempDir;

namespace {

struct ToolRun {
    int status = -1;
    std::string output;   // stdout and stderr
};

ToolRun trctl(const std::string &args) {
    ToolRun r;
    const std::string cmd = std::string(TRCTL_PATH) + " " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

constexpr const char kSchedule[] =
    "time-range office\n"
    "  periodic weekdays 08:00 to 17:30\n"
    "time-range night\n"
    "  periodic daily 22:00 to 06:00\n";

class Trctl : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("schedule", kSchedule);
        file = dir.path() + "/schedule";
    }
    TempDir dir;
    std::string file;
};

TEST_F(Trctl, CheckPassesAGoodFileAndNamesTheBadLine) {
    ToolRun r = trctl("check " + file);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, file + ": ok, 2 time ranges, 3 periods\n");
    dir.write("bad", "time-range a\n  periodic mon 08:00 to 17:00\n  absolute start 25:00 1 May 2026\n");
    r = trctl("check " + dir.path() + "/bad");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, dir.path() + "/bad:3: bad time '25:00' after start: expected HH:MM from 00:00 to 23:59\n");
    r = trctl("check " + dir.path() + "/missing");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("missing: cannot read: No such file or directory"), std::string::npos) << r.output;
}

TEST_F(Trctl, EvalAnswersInsideOrOutsideWithItsExitCode) {
    struct Case {
        const char *args;
        int status;
        const char *output;
    } cases[] = {
        // 4 January 2027 is a Monday.
        {"office 2027-01-04 08:00", 0, "office at 2027-01-04 08:00: inside\n"},
        {"office 2027-01-04 17:31", 1, "office at 2027-01-04 17:31: outside\n"},
        {"office 2027-01-09 12:00", 1, "office at 2027-01-09 12:00: outside\n"},
        {"night 2027-01-09 05:59", 0, "night at 2027-01-09 05:59: inside\n"},
        {"night 2027-01-09 06:01", 1, "night at 2027-01-09 06:01: outside\n"},
        {"nothing 2027-01-09 06:01", 2, ""},
        {"office 2027-02-30 08:00", 2, "trctl: expected a date and time as YYYY-MM-DD HH:MM\n"},
        {"office 2027-01-04 8h00", 2, "trctl: expected a date and time as YYYY-MM-DD HH:MM\n"},
        {"office 2027-01-04", 2, ""},
    };
    for (const Case &c : cases) {
        const ToolRun r = trctl("eval " + file + " " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.output;
        if (*c.output) {
            EXPECT_EQ(r.output, c.output) << c.args;
        }
    }
    // Without a moment: now, either way, but a real answer.
    const ToolRun now = trctl("eval " + file + " night");
    EXPECT_TRUE(now.status == 0 || now.status == 1) << now.output;
}

TEST_F(Trctl, WeekDrawsSevenDaysOfHalfHours) {
    const ToolRun r = trctl("week " + file + " night 2027-01-06");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Mon 2027-01-04 ############+...............................####\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Sun 2027-01-10 ############+...............................####\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(trctl("week " + file + " none").status, 2);
}

TEST_F(Trctl, UsageAndHelp) {
    EXPECT_EQ(trctl("").status, 2);
    EXPECT_EQ(trctl("frobnicate").status, 2);
    EXPECT_EQ(trctl("--help").status, 0);
    for (const char *cmd : {"clients", "show", "debug", "reload", "check", "eval", "week"}) {
        const ToolRun r = trctl(std::string(cmd) + " --help");
        EXPECT_EQ(r.status, 0) << cmd;
        EXPECT_EQ(r.output.rfind(std::string("usage: trctl ") + cmd, 0), 0u) << r.output;
    }
    EXPECT_EQ(trctl("show someone tables").status, 2);
    EXPECT_EQ(trctl("debug someone msg maybe").status, 2);
    EXPECT_EQ(trctl("check").status, 2);
}

TEST_F(Trctl, WithoutAServerControlCommandsFailWithTwo) {
    const ToolRun r = trctl("clients");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("cannot connect to " + dir.path() + "/tr/.trctl"), std::string::npos) << r.output;
}

TEST_F(Trctl, ControlCommandsThroughTheServer) {
    ServerProcess server(dir);
    ASSERT_TRUE(server.start()) << server.log();
    RawClient c;
    ASSERT_TRUE(c.connect(server.server_path()));
    const std::string me = std::to_string(getpid());
    ASSERT_TRUE(c.send_info("demo", static_cast<uint32_t>(getpid())));
    ASSERT_TRUE(c.send_bind("office"));
    trl::test::Message m;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(c.read(m));

    ToolRun r = trctl("clients");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "ok: 1 client\npid " + me + " name demo flags 0 bindings 1: office\n");
    r = trctl("show demo table");
    EXPECT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(c.read(m));
    EXPECT_EQ(m.type, TR_MSG_LIB_SHOW);
    r = trctl("debug " + me + " both on");
    EXPECT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(c.read(m));
    EXPECT_EQ(m.type, TR_MSG_LIB_DEBUG);
    EXPECT_EQ(m.debug_type, 2u);
    EXPECT_EQ(m.op, 1u);
    r = trctl("show nobody stat");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "fail: no client with the name or pid 'nobody'\n");

    r = trctl("reload");
    EXPECT_EQ(r.status, 0) << r.output;
    dir.write("schedule", "time-range office\n  periodic mon 08:00\n");
    r = trctl("reload");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.rfind("fail: " + file + ":2: expected 'to' after the start time", 0), 0u) << r.output;
}

}  // namespace
