// Concurrency: eight application threads ask membership questions and bind
// and unbind names while the loop thread (real clock) applies a stream of
// updates and the server drops and restores the connection. Afterwards the
// server holds exactly the names still bound, and once everything is
// unbound and deleted the memory counters are back where they started.
#include <atomic>
#include <map>
#include <random>
#include <thread>

#include "client/client_fixture.h"
#include "client/tr_client_internal.h"

namespace trl::test {
namespace {

constexpr int kAppThreads = 8;
constexpr int kNamesPerThread = 6;
constexpr int kRanges = 12;
constexpr auto kWait = std::chrono::seconds(60);
using trl::detail::kReconnectSeconds;

uint32_t counter(int kind) { return __atomic_load_n(&g_trl_top.mem_count[kind], __ATOMIC_RELAXED); }

std::string own_name(int thread, int i) { return "t" + std::to_string(thread) + "-n" + std::to_string(i); }
std::string range_name(int i) { return "range" + std::to_string(i); }

// Waits, without sleeping for correctness, until `pred` holds.
bool eventually(const std::function<bool()> &pred) {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // polling interval only
    }
    return true;
}

// A task that runs on the loop thread and tells the test thread that it ran
// and whether a reconnect of the library's client was pending then. Timers
// of equal due time run in the order inserted, so one inserted after the
// reconnect, with the same delay, runs after it.
struct LoopMarker {
    zt_thread task{};
    std::atomic<bool> ran{false};
    std::atomic<bool> reconnect_pending{false};

    ~LoopMarker() { zt_thread_cancel(&task); }
    static int fire(zt_thread *t) {
        auto *self = static_cast<LoopMarker *>(t->arg);
        self->reconnect_pending.store(g_trl_top.client->reconnect_task.scheduled != 0);
        self->ran.store(true);
        return 0;
    }
    void insert(zt_thread_master *master, int delay) {
        ran.store(false);
        zt_thread_insert_timer(master, &task, &LoopMarker::fire, this, delay, "TEST_MARKER");
    }
};

class StressTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);
        // The C library sets its time zone up on the first tzset under a lock
        // of its own that ThreadSanitizer cannot see; doing it once here
        // leaves the threads' later calls with nothing to change.
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        server_ = std::make_unique<TestServer>();
        master_ = zt_thread_master_create();
        ASSERT_NE(master_, nullptr);
    }
    void TearDown() override {
        if (loop_.joinable()) {
            zt_thread_master_stop(master_);
            loop_.join();
        }
        server_.reset();
    }

    bool library_connected() {
        LibraryLock lock;
        return g_trl_top.client->handler->connected != 0;
    }
    uint32_t resend_count() {
        LibraryLock lock;
        return g_trl_top.resend_count;
    }
    // The library's own view: refcnt of every bound name.
    std::map<std::string, int> library_bindings() {
        std::map<std::string, int> out;
        LibraryLock lock;
        trl_apply_info_walk_through(
            &g_trl_top.apply_list,
            [](trl_apply_info *e, void *arg) {
                (*static_cast<std::map<std::string, int> *>(arg))[e->name] = e->refcnt;
                return 0;
            },
            &out);
        return out;
    }

    std::unique_ptr<TestServer> server_;
    zt_thread_master *master_ = nullptr;
    std::thread loop_;
};

TEST_F(StressTest, ConcurrentQuestionsBindingsUpdatesAndConnectionLoss) {
    ASSERT_EQ(trl_init("stress", master_), 0);
    uint32_t start_counts[TRL_MTYPE_COUNT];
    for (int k = 0; k < TRL_MTYPE_COUNT; ++k) start_counts[k] = counter(k);
    loop_ = std::thread([this] { zt_thread_master_run(master_); });
    ASSERT_TRUE(eventually([&] { return library_connected(); }));

    std::atomic<bool> stop{false};
    std::atomic<long> questions{0};
    std::atomic<long> binds_ok{0};
    std::atomic<long> binds_failed{0};
    // Each thread keeps its own count of the bindings it holds per name.
    std::vector<std::map<std::string, int>> held(kAppThreads);

    std::vector<std::thread> apps;
    for (int t = 0; t < kAppThreads; ++t) {
        apps.emplace_back([&, t] {
            std::mt19937 gen(1000 + t);
            while (!stop.load()) {
                const int op = static_cast<int>(gen() % 4);
                const std::string name = own_name(t, static_cast<int>(gen() % kNamesPerThread));
                if (op <= 1) {
                    time_t now = std::time(nullptr) + static_cast<time_t>(gen() % 86400);
                    const std::string asked = op == 0 ? range_name(static_cast<int>(gen() % kRanges)) : name;
                    int r = trl_is_time_in_time_range(asked.c_str(), &now);
                    EXPECT_TRUE(r == 0 || r == 1 || r == 2) << r;
                    ++questions;
                } else if (op == 2) {
                    if (trl_bind_time_range(name.c_str()) == 0) {
                        ++held[t][name];
                        ++binds_ok;
                    } else {
                        ++binds_failed;
                    }
                } else if (held[t][name] > 0) {
                    if (trl_unbind_time_range(name.c_str()) == 0) --held[t][name];
                }
                std::this_thread::yield();
            }
        });
    }

    std::thread updater([&] {
        std::mt19937 gen(7);
        while (!stop.load()) {
            const std::string r = range_name(static_cast<int>(gen() % kRanges));
            switch (gen() % 6) {
            case 0:
            case 1:
                server_->send_time_range_update(r, mibtime(2000, 1, 1), mibtime(2999, 12, 31, 23, 59));
                break;
            case 2:
                server_->send_period_update(
                    r, {period(TRL_PERIOD_DAYS, gen() % 128, 0, mibtime(0, 0, 0, static_cast<int>(gen() % 12), 0),
                               mibtime(0, 0, 0, 12 + static_cast<int>(gen() % 12), 0))});
                break;
            case 3:
                server_->send_time_range_delete(r);
                break;
            case 4:
                // A period of a bound name the table does not hold: its
                // binding is flagged and sent again.
                server_->send_period_update(
                    own_name(static_cast<int>(gen() % kAppThreads), static_cast<int>(gen() % kNamesPerThread)),
                    {period(TRL_PERIOD_DAYS, 1, 0, mibtime(0, 0, 0, 1, 0), mibtime(0, 0, 0, 2, 0))});
                break;
            default:
                server_->send_lib_show(3);  // unknown show type: read and ignored
                break;
            }
            std::this_thread::yield();
        }
    });

    // The server drops the connection several times, once staying away for
    // a while; each time the library comes back on its own.
    for (int round = 1; round <= 4; ++round) {
        ASSERT_TRUE(eventually([&] { return binds_ok.load() >= 50L * round; }));
        if (round == 3) {
            // The server stays away across a reconnect attempt: the loop's
            // clock is held still meanwhile and moved by hand.
            server_->stop_listening();
            zt_thread_master_set_manual_clock(master_, 1);
            server_->close_connection();
            LoopMarker marker;
            do {  // until the loop has handled the loss: a reconnect is pending
                marker.insert(master_, 0);
                ASSERT_TRUE(eventually([&] { return marker.ran.load(); }));
            } while (!marker.reconnect_pending.load());
            EXPECT_FALSE(library_connected());
            // A first bind meanwhile fails. The names that are not bound stay
            // so while the server is away (their binds fail, and the last
            // unbind of a bound one fails too): unless every name is bound,
            // an application thread's bind fails sooner or later.
            const long failed_before = binds_failed.load();
            const int away = trl_bind_time_range("while-away");
            EXPECT_EQ(away, -1);
            if (away != 0) ++binds_failed;  // this one met the lost connection for sure
            ASSERT_TRUE(eventually([&] {
                return binds_failed.load() > failed_before + 1 ||
                       library_bindings().size() == static_cast<std::size_t>(kAppThreads * kNamesPerThread);
            }));
            // The reconnect timer fires, finds no server and tries again later.
            marker.insert(master_, kReconnectSeconds);
            zt_thread_master_advance(master_, kReconnectSeconds);
            ASSERT_TRUE(eventually([&] { return marker.ran.load(); }));
            EXPECT_TRUE(marker.reconnect_pending.load()) << "no reconnect pending after a failed attempt";
            EXPECT_FALSE(library_connected());
            EXPECT_EQ(server_->connections(), round);
            // Back: the next attempt connects.
            ASSERT_TRUE(server_->listen());
            zt_thread_master_advance(master_, kReconnectSeconds);
            zt_thread_master_set_manual_clock(master_, 0);
        } else {
            server_->close_connection();
        }
        // The server must have read this connection's client info before
        // the next drop, or the info would be lost with the connection.
        ASSERT_TRUE(eventually([&] {
            if (server_->connections() != round + 1 || !library_connected()) return false;
            for (const auto &m : server_->messages())
                if (m.connection == round + 1) return true;
            return false;
        }));
    }
    ASSERT_TRUE(eventually([&] { return binds_ok.load() >= 250; }));
    stop.store(true);
    for (auto &a : apps) a.join();
    updater.join();
    // Everything sent before the marker has been handled once it is in.
    ASSERT_TRUE(server_->send_time_range_update("marker", mibtime(2000, 1, 1), mibtime(2999, 12, 31, 23, 59)));
    const time_t now = std::time(nullptr);
    ASSERT_TRUE(eventually([&] { return trl_is_time_in_time_range("marker", &now) != TRL_RANGE_ERROR; }));

    // After the last reconnection the server holds exactly what is bound.
    std::map<std::string, int> expected;
    for (const auto &h : held)
        for (const auto &[name, n] : h)
            if (n > 0) expected[name] = n;
    ASSERT_TRUE(eventually([&] { return resend_count() == 0; }));
    EXPECT_EQ(library_bindings(), expected);
    std::set<std::string> expected_names;
    for (const auto &[name, n] : expected) expected_names.insert(name);
    EXPECT_TRUE(eventually([&] { return server_->bound_names() == expected_names; }))
        << "server holds " << server_->bound_names().size() << ", bound " << expected_names.size();
    // On every connection the client info came first, binds racing with
    // the connection included.
    std::map<int, uint16_t> first_type;
    for (const auto &m : server_->messages()) first_type.emplace(m.connection, m.header.type);
    EXPECT_EQ(first_type.size(), 5u);
    for (const auto &[connection, type] : first_type) EXPECT_EQ(type, TR_MSG_CLIENT_INFO) << connection;
    EXPECT_GT(questions.load(), 0);
    EXPECT_GT(binds_failed.load(), 0) << "no bind met a lost connection";

    // Unbind everything, delete every range: the counters come back.
    for (const auto &[name, n] : expected)
        for (int i = 0; i < n; ++i) ASSERT_EQ(trl_unbind_time_range(name.c_str()), 0) << name;
    for (int i = 0; i < kRanges; ++i) server_->send_time_range_delete(range_name(i));
    server_->send_time_range_delete("marker");
    ASSERT_TRUE(eventually([&] {
        return counter(TRL_MTYPE_TIME_RANGE) == start_counts[TRL_MTYPE_TIME_RANGE] &&
               counter(TRL_MTYPE_PERIOD) == start_counts[TRL_MTYPE_PERIOD];
    }));
    for (int k = 0; k < TRL_MTYPE_COUNT; ++k) EXPECT_EQ(counter(k), start_counts[k]) << k;
    EXPECT_TRUE(eventually([&] { return server_->bound_names().empty(); }));
    EXPECT_EQ(resend_count(), 0u);
}

}  // namespace
}  // namespace trl::test
