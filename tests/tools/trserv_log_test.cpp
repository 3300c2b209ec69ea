// trserv's own log lines about serving and about its clients, in the forms
// the README and trserv(8) show them: one table of what a real server is
// made to do and the whole line it must log for it. (The repeat filter's
// "(repeated N times)" depends on a clock and is tested with its own.)
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "trserv_fixture.h"

using trl::test::RawClient;

namespace {

constexpr const char kSchedule[] =
    "time-range office\n"
    "  periodic weekdays 08:00 to 17:30\n"
    "time-range night\n"
    "  periodic daily 22:00 to 06:00\n";

// Every line: the local time in ISO 8601, then the program's name.
const std::string kStamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d trserv: )";

std::string quoted(const std::string &text) { return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"); }

class TrservLog : public trl::test::TrservFixture {
protected:
    TrservLog() : TrservFixture(kSchedule) {}

    // Waits until the log has a whole line `stamp + body`; the lines after
    // it are what the next wait looks at. The limit only ends a test that
    // hangs.
    bool logs(const std::string &body) {
        const std::regex line(kStamp + body);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            std::istringstream in(server.log());
            std::string l;
            for (std::size_t n = 0; std::getline(in, l); ++n) {
                if (n < seen_) continue;
                if (std::regex_match(l, line)) {
                    seen_ = n + 1;
                    return true;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // polling interval only
        }
    }

    std::size_t seen_ = 0;
};

TEST_F(TrservLog, TheDocumentedLinesAsTheServerWritesThem) {
    const std::string me = std::to_string(getpid());
    std::unique_ptr<RawClient> app, anonymous, liar, leaver;
    struct Case {
        const char *what;
        std::function<void()> act;
        std::string line;  // a regular expression, after the stamp
    } cases[] = {
        {"serving", [&] { start(); },
         quoted("serving 2 time ranges from " + file + " on " + dir.path() + "/tr/.trserv")},
        {"connected",
         [&] {
             app = std::make_unique<RawClient>();
             ASSERT_TRUE(app->connect(server.server_path()));
         },
         quoted("client #1 connected (process " + me + ")")},
        {"introduced", [&] { ASSERT_TRUE(app->send_info("app", static_cast<uint32_t>(getpid()))); },
         quoted("client #1 is app (pid " + me + ", flags 0)")},
        // Each answer is read: a client that leaves answers unread behind is
        // reset, and is logged as dropped.
        {"bound", [&] { ASSERT_EQ(bind(*app, "office", 4).size(), 4u); },
         quoted("#1 app (pid " + me + ") binds office")},
        {"bound, not configured", [&] { ASSERT_EQ(bind(*app, "nothing", 1).size(), 1u); },
         quoted("#1 app (pid " + me + ") binds nothing (not configured)")},
        {"unbound",
         [&] {
             ASSERT_TRUE(app->send_bind("nothing", TR_MSG_UNBIND_TIME_RANGE));
             trl::test::Message m;
             ASSERT_TRUE(app->read(m));
         },
         quoted("#1 app (pid " + me + ") unbinds nothing")},
        {"disconnected", [&] { app->close(); }, quoted("#1 app (pid " + me + ") disconnected")},
        {"disconnected before its client info",
         [&] {
             anonymous = std::make_unique<RawClient>();
             ASSERT_TRUE(anonymous->connect(server.server_path()));
             ASSERT_TRUE(logs(quoted("client #2 connected (process " + me + ")")));
             anonymous->close();
         },
         quoted("#2 (process " + me + ") disconnected")},
        {"dropped",
         [&] {
             liar = std::make_unique<RawClient>();
             ASSERT_TRUE(liar->connect(server.server_path()));
             ASSERT_TRUE(liar->send_info("liar", 4242));
             // A header announcing 3 bytes, less than a header.
             std::vector<uint8_t> header(TR_MSG_HEADER_LEN, 0);
             header[11] = 3;
             ASSERT_TRUE(liar->send_bytes(header));
         },
         quoted("dropped #3 liar (pid " + me + ", claims 4242): bad message length 3")},
        // An application that exits with answers unread resets its
        // connection: it left, the server did not end it.
        {"disconnected with answers unread",
         [&] {
             leaver = std::make_unique<RawClient>();
             ASSERT_TRUE(leaver->connect(server.server_path()));
             ASSERT_TRUE(leaver->send_info("leaver", static_cast<uint32_t>(getpid())));
             ASSERT_TRUE(leaver->send_bind("office"));
             ASSERT_TRUE(logs(quoted("#4 leaver (pid " + me + ") binds office")));
             leaver->close();
         },
         quoted("#4 leaver (pid " + me + ") disconnected")},
        {"stopping", [&] { server.stop(); }, "stopping"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        if (HasFatalFailure()) return;
        EXPECT_TRUE(logs(c.line)) << "no line " << c.line << " in\n" << server.log();
    }
}

}  // namespace
