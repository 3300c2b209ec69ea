// The control protocol's answers as trserv writes them and trctl reads them:
// status words, and the targets line that names a show's clients.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_protocol.h"

namespace {

using trl::tools::control::parse_reply;
using trl::tools::control::reply_status;
using trl::tools::control::Status;
using trl::tools::control::targets_line;

TEST(ControlProtocol, StatusIsTheFirstWord) {
    struct Case {
        const char *reply;
        Status status;
    } cases[] = {
        {"ok: 2 clients\n", Status::Ok},
        {"ok: json\n{}\n", Status::Ok},
        {"fail: no time range 'x' is served\n", Status::Fail},
        {"error: commands: clients\n", Status::Error},
        {"error: permission denied\n", Status::Error},
        {"", Status::Error},
        {"garbage\n", Status::Error},
        {" ok: leading space\n", Status::Error},
    };
    for (const Case &c : cases) EXPECT_EQ(reply_status(c.reply), c.status) << c.reply;
    // The heads the server writes carry the words the client reads.
    EXPECT_EQ(reply_status(trl::tools::control::kOkHead), Status::Ok);
    EXPECT_EQ(reply_status(trl::tools::control::kFailHead), Status::Fail);
    EXPECT_EQ(reply_status(trl::tools::control::kErrorHead), Status::Error);
}

// What the server formats, the client reads back whole, whatever the prose
// around it says.
TEST(ControlProtocol, TargetsLineRoundTrips) {
    const std::vector<std::vector<long>> lists = {{123}, {123, 77}, {1, 2, 3, 4194304}, {999999999}};
    for (const std::vector<long> &pids : lists) {
        const std::string text = "ok: sent show to #1 x (pid 1) (process 5)\nsent show to #2 (pid 9, claims 3)\n";
        const auto r = parse_reply(text + targets_line(pids));
        EXPECT_EQ(r.status, Status::Ok);
        EXPECT_TRUE(r.has_targets);
        EXPECT_EQ(r.targets, pids);
        EXPECT_EQ(r.text, text) << "the targets line must not reach the operator";
    }
    EXPECT_EQ(targets_line({123, 456}), "targets: 123 456\n");
}

// Only a well-formed last line counts; anything else is left as text, and
// the prose alone names no pid.
TEST(ControlProtocol, OnlyAWellFormedLastLineIsTargets) {
    const char *const texts[] = {
        "ok: sent show to #1 app (pid 123)\n",
        "ok: sent show to #1 app (pid 123)\ntargets: 12x\n",
        "ok: sent show to #1 app (pid 123)\ntargets: 0\n",
        "ok: sent show to #1 app (pid 123)\ntargets: -5\n",
        "ok: sent show to #1 app (pid 123)\ntargets:  5\n",
        "ok: sent show to #1 app (pid 123)\ntargets: 5 \n",
        "ok: sent show to #1 app (pid 123)\ntargets: 99999999999999999999\n",
        "ok: sent show to #1 app (pid 123)\ntargets: 5",
        "ok: x\ntargets: 5\nmore\n",
        "targets: 5\n",
        "ok: sent show to #1 app (pid 123)\n targets: 5\n",
    };
    for (const char *t : texts) {
        const auto r = parse_reply(t);
        EXPECT_FALSE(r.has_targets) << t;
        EXPECT_TRUE(r.targets.empty()) << t;
        EXPECT_EQ(r.text, t);
    }
}

}  // namespace
