// Parts of the server that stand alone: printing outside text safely, the
// log's collapse of repeated lines, the bound-name index, and the operators'
// commands read from a view of the state without a server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "trserv_bindings.h"
#include "trserv_control.h"
#include "trserv_log.h"
#include "trserv_log_budget.h"
#include "trserv_text.h"

namespace {

using trl::tools::Bindings;
using trl::tools::escaped;
using trl::tools::LineBudget;
using trl::tools::RepeatFilter;

TEST(TrservText, ControlBytesAndBackslashAreEscapedPrintableTextStays) {
    struct Case {
        std::string in;
        std::string want;
    } cases[] = {
        {"office-hours", "office-hours"},
        {"two words", "two words"},
        {"a\nb", "a\\nb"},
        {"x\r\n\tpid 1", "x\\r\\n\\tpid 1"},
        {std::string("n\0ul", 4), "n\\x00ul"},
        {"\x1b[2J", "\\x1b[2J"},
        {"del\x7f", "del\\x7f"},
        {"\xc3\xa9", "\\xc3\\xa9"},
        {"back\\nslash", "back\\\\nslash"},   // stays apart from an escaped newline
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(escaped(c.in), c.want) << c.want;
}

TEST(TrservLog, IdenticalLinesWithinASecondAreCountedNotPrinted) {
    RepeatFilter f;
    using Lines = std::vector<std::string>;
    EXPECT_EQ(f.pass("accept: Too many open files", 0), Lines{"accept: Too many open files"});
    for (int i = 1; i <= 500; ++i) EXPECT_TRUE(f.pass("accept: Too many open files", i).empty());
    // Still within the second of the last printing (at 0).
    EXPECT_TRUE(f.pass("accept: Too many open files", 999).empty());
    // A second on: one line for the 501 suppressed and this one.
    EXPECT_EQ(f.pass("accept: Too many open files", 1000), Lines{"accept: Too many open files (repeated 502 times)"});
    EXPECT_TRUE(f.pass("accept: Too many open files", 1500).empty());
    // Another text: the count of the pending one comes out first.
    EXPECT_EQ(f.pass("client #7 connected", 1600),
              (Lines{"accept: Too many open files (repeated 1 times)", "client #7 connected"}));
    // Nothing pending: a line a second later is printed as it is.
    EXPECT_EQ(f.pass("client #7 connected", 2600), Lines{"client #7 connected"});
    EXPECT_EQ(f.pass("stopping", 2601), Lines{"stopping"});
}

TEST(TrservBindings, KeepsBindingOrderEachNameOnceAndForgets) {
    Bindings b;
    EXPECT_TRUE(b.add("office"));
    EXPECT_TRUE(b.add("maint"));
    EXPECT_TRUE(b.add("night"));
    EXPECT_FALSE(b.add("office"));
    EXPECT_TRUE(b.remove("maint"));
    EXPECT_FALSE(b.remove("maint"));
    EXPECT_FALSE(b.contains("maint"));
    EXPECT_TRUE(b.add("maint"));   // bound again: now the newest
    EXPECT_TRUE(b.contains("office"));
    EXPECT_EQ(std::vector<std::string>(b.begin(), b.end()), (std::vector<std::string>{"office", "night", "maint"}));
    EXPECT_EQ(b.size(), 3u);
    // Many names: every one still found after others came and went.
    for (int i = 0; i < 5000; ++i) b.add("n" + std::to_string(i));
    for (int i = 0; i < 5000; i += 2) EXPECT_TRUE(b.remove("n" + std::to_string(i)));
    for (int i = 0; i < 5000; ++i) EXPECT_EQ(b.contains("n" + std::to_string(i)), i % 2 == 1) << i;
    EXPECT_EQ(b.size(), 3u + 2500u);
}

// Twenty lines a second, on a clock the test turns: the window's edges, the
// count of what was left out said once at the next window, and taken by
// whoever says it when the client goes.
TEST(LineBudget, TwentyLinesASecondThenTheCountOfTheRest) {
    LineBudget budget;
    uint64_t left_out = 99;
    const int64_t t0 = 5000;
    for (uint64_t i = 0; i < LineBudget::kLinesPerWindow; ++i) {
        EXPECT_TRUE(budget.take(t0 + static_cast<int64_t>(i), left_out)) << i;
        EXPECT_EQ(left_out, 0u);
    }
    EXPECT_FALSE(budget.take(t0 + 20, left_out));
    EXPECT_FALSE(budget.take(t0 + 999, left_out));   // the last moment of the window
    EXPECT_EQ(left_out, 0u);
    // The next window: its first line comes with the count of the last one.
    EXPECT_TRUE(budget.take(t0 + 1000, left_out));
    EXPECT_EQ(left_out, 2u);
    for (int i = 1; i < 20; ++i) EXPECT_TRUE(budget.take(t0 + 1000 + i, left_out));
    EXPECT_EQ(left_out, 0u);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(budget.take(t0 + 1500, left_out));
    EXPECT_EQ(budget.take_left_out(), 5u);
    EXPECT_EQ(budget.take_left_out(), 0u) << "said once";
    // A window starts at the first line after a quiet time, not on a grid.
    EXPECT_TRUE(budget.take(t0 + 7300, left_out));
    EXPECT_EQ(left_out, 0u);
    for (int i = 1; i < 20; ++i) EXPECT_TRUE(budget.take(t0 + 8299, left_out));
    EXPECT_FALSE(budget.take(t0 + 8299, left_out));
    EXPECT_TRUE(budget.take(t0 + 8300, left_out));
    EXPECT_EQ(left_out, 1u);
}

// The commands read the state they are given and decide nothing: what acts
// (a reload, a message to clients) comes back for the server to carry out.
TEST(TrservControl, CommandsReadTheViewAndHandBackWhatActs) {
    using trl::tools::Client;
    using trl::tools::ControlCommand;
    trl::tools::Schedule schedule;
    trl::tools::ScheduleRange office;
    office.name = "office";
    office.start = trl::tools::open_start();
    office.end = trl::tools::open_end();
    schedule.ranges.push_back(office);
    const std::string file = "/etc/trl/trserv.sched";
    std::vector<std::unique_ptr<Client>> clients;
    clients.push_back(std::make_unique<Client>());
    clients.back()->id = 7;
    clients.back()->peer_pid = 42;
    clients.back()->have_info = true;
    clients.back()->name = "app";
    clients.back()->pid = 42;
    clients.back()->bound.add("office");
    clients.push_back(std::make_unique<Client>());
    clients.back()->id = 8;
    clients.back()->peer_pid = 43;
    const trl::tools::ControlView view{schedule, file, clients};

    ControlCommand c = trl::tools::read_control_command("clients", view);
    EXPECT_EQ(c.kind, ControlCommand::Kind::kAnswer);
    EXPECT_EQ(c.answer, "ok: 2 clients\npid 42 name app flags 0 bindings 1: office\n"
                        "process 43 (no client info yet) bindings 0:\n");
    c = trl::tools::read_control_command("ranges office", view);
    EXPECT_EQ(c.answer.rfind("ok: 1 time range\n# served from /etc/trl/trserv.sched: time range office (1 of 1 time range)\n", 0), 0u)
        << c.answer;
    EXPECT_NE(c.answer.find("# bound by: pid 42 app\n"), std::string::npos) << c.answer;
    EXPECT_EQ(trl::tools::read_control_command("ranges nowhere", view).answer,
              "fail: no time range 'nowhere' is served\n");

    c = trl::tools::read_control_command("reload", view);
    EXPECT_EQ(c.kind, ControlCommand::Kind::kReload);
    EXPECT_EQ(trl::tools::reload_answer(false, "bad file"), "fail: bad file\n");

    c = trl::tools::read_control_command("show app table", view);
    ASSERT_EQ(c.kind, ControlCommand::Kind::kSend);
    EXPECT_TRUE(c.show);
    EXPECT_EQ(c.targets, std::vector<uint64_t>{7});
    EXPECT_FALSE(c.plan.empty());
    EXPECT_EQ(trl::tools::sent_answer(c, "show app table", {clients[0].get()}),
              "ok: sent show to #7 app (pid 42)\ntargets: 42\n");
    c = trl::tools::read_control_command("debug 43 msg on", view);
    ASSERT_EQ(c.kind, ControlCommand::Kind::kSend);
    EXPECT_EQ(c.targets, std::vector<uint64_t>{8});
    EXPECT_EQ(trl::tools::sent_answer(c, "debug 43 msg on", {clients[1].get()}),
              "ok: sent debug to #8 (process 43)\n");
    c = trl::tools::read_control_command("show nobody table", view);
    EXPECT_EQ(c.kind, ControlCommand::Kind::kAnswer);
    EXPECT_EQ(c.answer, "fail: no client with the name or pid 'nobody'\n");
}

}  // namespace
