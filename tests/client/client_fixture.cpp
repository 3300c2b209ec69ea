// Shared set-up of the client tests (see client_fixture.h).
#include "client/client_fixture.h"

#include <fstream>
#include <sstream>

namespace trl::test {

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<ReceivedMessage> of_type(const std::vector<ReceivedMessage> &all, uint16_t type) {
    std::vector<ReceivedMessage> out;
    for (const auto &m : all)
        if (m.header.type == type) out.push_back(m);
    return out;
}

void ClientTest::SetUp() {
    // A write to a peer that has gone must fail, not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    server_ = std::make_unique<TestServer>(listen_);
    master_ = zt_thread_master_create();
    ASSERT_NE(master_, nullptr);
    zt_thread_master_set_manual_clock(master_, 1);
}

void ClientTest::TearDown() {
    // The library has no shutdown: a started client and its loop live until
    // this test's process ends. Only the server goes, and a loop that no
    // client took.
    server_.reset();
    if (g_trl_top.client == nullptr || g_trl_top.client->master != master_) zt_thread_master_free(master_);
    master_ = nullptr;
}

int ClientTest::init(const char *name, bool rtc) { return rtc ? trl_rtc_init(name, master_) : trl_init(name, master_); }

void ClientTest::init_connected(const char *name) {
    ASSERT_EQ(init(name), 0);
    ASSERT_TRUE(pump_until([&] { return connected() && server_->message_count() >= 1; }));
    // The resend pass armed by the connection runs at the next turn.
    pump_for(std::chrono::milliseconds(20));
}

bool ClientTest::pump_until(const std::function<bool()> &pred, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        zt_thread_master_run_once(master_, 5);
    }
    return true;
}

void ClientTest::pump_for(std::chrono::milliseconds how_long) {
    auto deadline = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < deadline) zt_thread_master_run_once(master_, 5);
}

void ClientTest::advance(unsigned seconds) {
    zt_thread_master_advance(master_, seconds);
    pump_for(std::chrono::milliseconds(20));
}

std::vector<ReceivedMessage> ClientTest::messages_on(int connection) const {
    std::vector<ReceivedMessage> out;
    for (const auto &m : server_->messages())
        if (m.connection == connection) out.push_back(m);
    return out;
}

bool ClientTest::wait_messages_on(int connection, std::size_t n) {
    return pump_until([&] { return messages_on(connection).size() >= n; });
}

void ClientTest::bind_and_wait(const char *name) {
    std::size_t before = server_->message_count();
    ASSERT_EQ(trl_bind_time_range(name), 0) << name;
    ASSERT_TRUE(wait_messages(before + 1)) << name;
}

int ClientTest::flagged_entries() {
    LibraryLock lock;
    int n = 0;
    trl_apply_info_walk_through(
        &g_trl_top.apply_list,
        [](trl_apply_info *e, void *arg) {
            *static_cast<int *>(arg) += e->need_resend != 0;
            return 0;
        },
        &n);
    return n;
}

}  // namespace trl::test
