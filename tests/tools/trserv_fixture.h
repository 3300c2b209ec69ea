// One gtest fixture for the tests that run a real trserv: a private
// directory with the schedule it serves, the server (started by the test,
// or by a fixture's SetUp), raw clients that have introduced themselves, and
// a bind with its answer read.
#ifndef TRL_TESTS_TOOLS_TRSERV_FIXTURE_H
#define TRL_TESTS_TOOLS_TRSERV_FIXTURE_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "trserv_harness.h"

namespace trl::test {

class TrservFixture : public ::testing::Test {
protected:
    // `schedule` is written to dir/schedule before each test.
    explicit TrservFixture(const char *schedule) : schedule_(schedule) {}

    void SetUp() override { dir.write("schedule", schedule_); }

    void start(const std::vector<std::string> &args = {}) { ASSERT_TRUE(server.start(args)) << server.log(); }

    static uint32_t own_pid() { return static_cast<uint32_t>(getpid()); }

    // The next start preloads `shim` into the server with `vars` in its
    // environment; under ASan its runtime then need not come first.
    void preload(const char *shim, std::vector<std::pair<std::string, std::string>> vars) {
        const char *asan = std::getenv("ASAN_OPTIONS");
        vars.emplace_back("LD_PRELOAD", shim);
        vars.emplace_back("ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0");
        server.env = std::move(vars);
    }

    // A client connected to the server socket that has sent its client info;
    // with a `token`, from the library's abstract address holding it.
    std::unique_ptr<RawClient> client(const std::string &name, uint32_t pid = own_pid(),
                                      const std::string &token = {}) const {
        auto c = std::make_unique<RawClient>();
        EXPECT_TRUE(token.empty() ? c->connect(server.server_path())
                                  : c->connect_with_token(server.server_path(), token));
        EXPECT_TRUE(c->send_info(name, pid));
        return c;
    }

    // Binds and reads the answer, up to `expect` messages.
    static std::vector<Message> bind(RawClient &c, const std::string &name, std::size_t expect) {
        EXPECT_TRUE(c.send_bind(name));
        std::vector<Message> got;
        Message m;
        while (got.size() < expect && c.read(m)) got.push_back(m);
        return got;
    }

    // Binds and reads what arrives until the line is quiet, for answers of
    // unknown length (none at all included).
    static std::vector<Message> bind_until_quiet(RawClient &c, const std::string &name) {
        EXPECT_TRUE(c.send_bind(name));
        std::vector<Message> got;
        Message m;
        while (c.read(m, 300)) got.push_back(m);
        return got;
    }

    // True when nothing arrives within a short while.
    static bool quiet(RawClient &c) {
        Message m;
        return !c.read(m, 200);
    }

    TempDir dir{"trl-tools.", TempDir::kBecomeTmpdir};
    ServerProcess server{dir};
    const std::string file = dir.path() + "/schedule";

private:
    const char *schedule_;
};

}  // namespace trl::test

#endif  // TRL_TESTS_TOOLS_TRSERV_FIXTURE_H
