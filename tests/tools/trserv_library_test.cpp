// The library against the real server, in a process of its own per test: it
// answers as the schedule says, a reload reaches its answers within one turn
// of its event loop per message pushed, and a killed and restarted server (serving an edited
// file) gets every binding back and leaves the client's table exactly as
// configured.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "trserv_fixture.h"

namespace {

constexpr const char kSchedule[] =
    "time-range office\n"
    "  absolute start 08:00 1 January 2027 end 18:00 31 December 2027\n"
    "  periodic weekdays 08:00 to 17:30\n"
    "  periodic Saturday 09:00 to 12:00\n"
    "time-range maint\n"
    "  periodic Friday 22:00 to Monday 06:00\n"
    "time-range night\n"
    "  periodic daily 22:00 to 06:00\n";

const std::vector<std::string> kNames = {"office", "maint", "night"};

class LibraryWithServer : public trl::test::TrservFixture {
protected:
    LibraryWithServer() : TrservFixture(kSchedule) {}
    void SetUp() override {
        TrservFixture::SetUp();
        start();
        if (HasFatalFailure()) return;
        master = zt_thread_master_create();
        ASSERT_NE(master, nullptr);
        ASSERT_EQ(trl_init("e2e-app", master), 0);
    }

    // Turns the client's event loop until `done` holds or `ms` have passed.
    template <typename Pred>
    bool turn_until(Pred done, int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            zt_thread_master_run_once(master, 20);
        }
        return true;
    }

    // Binds every name (a first bind fails until connected) and waits until
    // every range and all its periods have arrived.
    void bind_and_sync(const std::vector<int> &period_counts) {
        std::vector<bool> bound(kNames.size(), false);
        ASSERT_TRUE(turn_until(
            [&] {
                bool all = true;
                for (std::size_t i = 0; i < kNames.size(); ++i) {
                    if (!bound[i]) bound[i] = trl_bind_time_range(kNames[i].c_str()) == 0;
                    all = all && bound[i] && periods_of(kNames[i]) == period_counts[i];
                }
                return all;
            },
            5000));
    }

    // Periods of a range once it is whole (its own window in place, not the
    // closed one it has while its periods arrive); -1 before, or when absent.
    static int periods_of(const std::string &name) {
        pthread_mutex_lock(&g_trl_top.lock);
        const trl_time_range *r = trl_lookup_time_range(name.c_str());
        const int n = r && r->start.octet[0] != 0xFF ? r->period_count : -1;
        pthread_mutex_unlock(&g_trl_top.lock);
        return n;
    }

    // The library's answer for a local calendar moment.
    static int answer(const char *name, int y, int mo, int d, int h, int mi) {
        const time_t t = trl::test::local_moment(y, mo, d, h, mi);
        return trl_is_time_in_time_range(name, &t);
    }

    zt_thread_master *master = nullptr;
};

TEST_F(LibraryWithServer, AnswersAsTheScheduleSays) {
    bind_and_sync({2, 1, 2});
    struct Case {
        const char *name;
        int y, mo, d, h, mi;
        int want;
    } cases[] = {
        // 4 January 2027 is a Monday.
        {"office", 2027, 1, 4, 8, 0, 0},    {"office", 2027, 1, 4, 7, 59, 1},  {"office", 2027, 1, 4, 17, 30, 0},
        {"office", 2027, 1, 4, 17, 31, 1},  {"office", 2027, 1, 9, 10, 0, 0},  {"office", 2027, 1, 9, 12, 1, 1},
        {"office", 2027, 1, 10, 10, 0, 1},  {"office", 2028, 1, 3, 9, 0, 1},   {"maint", 2027, 1, 8, 22, 0, 0},
        {"maint", 2027, 1, 8, 21, 59, 1},   {"maint", 2027, 1, 9, 12, 0, 0},   {"maint", 2027, 1, 4, 6, 0, 0},
        {"maint", 2027, 1, 4, 6, 1, 1},     {"maint", 2027, 1, 6, 12, 0, 1},   {"night", 2027, 1, 5, 23, 0, 0},
        {"night", 2027, 1, 6, 5, 0, 0},     {"night", 2027, 1, 6, 6, 1, 1},    {"night", 2027, 1, 10, 23, 59, 0},
        {"night", 2027, 1, 4, 0, 0, 0},     {"night", 2027, 1, 4, 12, 0, 1},   {"unknown", 2027, 1, 4, 12, 0, 2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(answer(c.name, c.y, c.mo, c.d, c.h, c.mi), c.want)
            << c.name << " " << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi;
    }
    const std::string list = server.control("clients");
    EXPECT_NE(list.find("name e2e-app flags 0 bindings 3: office maint night"), std::string::npos) << list;
}

// The loop reads one message per turn (a readable event per message), so a
// reload that pushes one message is applied by the very next turn, and one
// that pushes n messages by the next n turns: nothing waits for a timer.
TEST_F(LibraryWithServer, ReloadChangesAnswersWithinOneTurnOfTheLoopPerMessage) {
    bind_and_sync({2, 1, 2});
    ASSERT_EQ(answer("office", 2028, 1, 3, 9, 0), 1);
    std::string office =
        "time-range office\n"
        "  absolute start 08:00 1 January 2027 end 18:00 31 December 2028\n"
        "  periodic weekdays 08:00 to 17:30\n"
        "  periodic Saturday 09:00 to 12:00\n";
    dir.write("schedule", office + "time-range maint\n  periodic Friday 22:00 to Monday 06:00\n"
                                   "time-range night\n  periodic daily 22:00 to 06:00\n");
    std::string reply = server.control("reload");
    ASSERT_EQ(reply.rfind("ok: ", 0), 0u) << reply;
    // The server has written its messages before it answers the reload.
    zt_thread_master_run_once(master, 2000);
    EXPECT_EQ(answer("office", 2028, 1, 3, 9, 0), 0);   // one message: the new window

    ASSERT_EQ(answer("office", 2027, 1, 9, 12, 30), 1);
    ASSERT_EQ(answer("night", 2027, 1, 6, 6, 30), 1);
    ASSERT_EQ(answer("maint", 2027, 1, 9, 12, 0), 0);
    dir.write("schedule",
              "time-range office\n"
              "  absolute start 08:00 1 January 2027 end 18:00 31 December 2028\n"
              "  periodic weekdays 08:00 to 17:30\n"
              "  periodic Saturday 09:00 to 13:00\n"
              "time-range night\n"
              "  periodic daily 22:00 to 07:00\n");
    reply = server.control("reload");
    ASSERT_EQ(reply.rfind("ok: ", 0), 0u) << reply;
    // office: period delete and update; night: period delete and update (the
    // morning part changed); maint: time-range delete. Five messages.
    for (int turn = 0; turn < 5; ++turn) zt_thread_master_run_once(master, 2000);
    EXPECT_EQ(answer("office", 2027, 1, 9, 12, 30), 0);   // changed period
    EXPECT_EQ(answer("office", 2027, 1, 9, 12, 45), 0);
    EXPECT_EQ(answer("night", 2027, 1, 6, 6, 30), 0);     // changed past-midnight window
    EXPECT_EQ(answer("night", 2027, 1, 6, 23, 30), 0);
    EXPECT_EQ(answer("maint", 2027, 1, 9, 12, 0), 2);     // removed
    EXPECT_EQ(periods_of("office"), 2);
    EXPECT_EQ(periods_of("night"), 2);
}

// A range without periods contains every moment of its window: while a
// range's periods arrive or are replaced, a moment outside both the old and
// the new schedule must never read as inside. Turn by turn (one message per
// turn) the answer for such a moment is only ever "unknown" or "outside".
TEST_F(LibraryWithServer, NoMomentReadsInsideWhilePeriodsArriveOrChange) {
    int seen_inside = 0;
    const auto watch = [&] {
        if (answer("maint", 2027, 1, 6, 12, 0) == 0) ++seen_inside;   // a Wednesday noon
        if (answer("night", 2027, 1, 6, 12, 0) == 0) ++seen_inside;
    };
    std::vector<bool> bound(kNames.size(), false);
    ASSERT_TRUE(turn_until(
        [&] {
            watch();
            bool all = true;
            for (std::size_t i = 0; i < kNames.size(); ++i) {
                if (!bound[i]) bound[i] = trl_bind_time_range(kNames[i].c_str()) == 0;
                all = all && bound[i];
            }
            return all && periods_of("maint") == 1 && periods_of("night") == 2;
        },
        5000));
    dir.write("schedule",
              "time-range maint\n  periodic Saturday 10:00 to Sunday 10:00\n"
              "time-range night\n  periodic daily 23:00 to 05:00\n");
    ASSERT_EQ(server.control("reload").rfind("ok: ", 0), 0u);
    for (int turn = 0; turn < 8; ++turn) {
        zt_thread_master_run_once(master, 100);
        watch();
    }
    EXPECT_EQ(seen_inside, 0);
    EXPECT_EQ(answer("maint", 2027, 1, 9, 12, 0), 0);
    EXPECT_EQ(answer("maint", 2027, 1, 8, 23, 0), 1);
    EXPECT_EQ(answer("night", 2027, 1, 6, 4, 0), 0);
    EXPECT_EQ(answer("night", 2027, 1, 6, 5, 30), 1);
}

TEST_F(LibraryWithServer, RestartedServerGetsEveryBindingBackAndTheTableMatchesItsFile) {
    bind_and_sync({2, 1, 2});
    server.stop(SIGKILL);
    // Let the client see the loss.
    turn_until([] { return false; }, 200);
    dir.write("schedule",
              "time-range office\n"
              "  absolute start 08:00 1 January 2027 end 18:00 31 December 2027\n"
              "  periodic weekdays 08:00 to 16:00\n"
              "time-range maint\n"
              "  periodic Friday 22:00 to Monday 06:00\n");
    ASSERT_TRUE(server.start()) << server.log();
    std::string list;
    const bool restored = turn_until(
        [&] {
            list = server.control("clients");
            return list.find("bindings 3: office maint night") != std::string::npos && periods_of("office") == 1 &&
                   periods_of("night") == -1 && periods_of("maint") == 1;
        },
        2000);
    EXPECT_TRUE(restored) << list << server.log();
    EXPECT_EQ(answer("office", 2027, 1, 4, 17, 0), 1);   // the old 17:30 period is gone
    EXPECT_EQ(answer("office", 2027, 1, 4, 15, 0), 0);
    EXPECT_EQ(answer("office", 2027, 1, 9, 10, 0), 1);   // so is Saturday
    EXPECT_EQ(answer("maint", 2027, 1, 9, 10, 0), 0);
    EXPECT_EQ(answer("night", 2027, 1, 5, 23, 0), 2);    // not configured any more
}

// Restarts on the loop's manual clock: the loss is seen through the socket,
// each reconnect attempt needs one second of loop time.
class LibraryAcrossRestarts : public LibraryWithServer {
protected:
    void SetUp() override {
        LibraryWithServer::SetUp();
        zt_thread_master_set_manual_clock(master, 1);
        bind_and_sync({2, 1, 2});
        // The server records who holds what at the end of its turn.
        ASSERT_EQ(server.control("clients").rfind("ok: ", 0), 0u);
    }

    // Kills the server, lets the client see it, starts it again and turns the
    // loop until every binding is back; `each_turn` runs after every turn.
    template <typename Check>
    void kill_and_restart(Check each_turn) {
        server.stop(SIGKILL);
        for (int turn = 0; turn < 5; ++turn) {
            zt_thread_master_run_once(master, 20);
            each_turn();
        }
        ASSERT_TRUE(server.start()) << server.log();
        std::string list;
        ASSERT_TRUE(turn_until(
            [&] {
                zt_thread_master_advance(master, 1);
                each_turn();
                list = server.control("clients");
                return list.find("bindings 3: office maint night") != std::string::npos;
            },
            5000))
            << list << server.log();
        // Whatever the server sent for the re-binds has been written before it
        // answered the control command: a few more turns apply all of it.
        for (int turn = 0; turn < 10; ++turn) {
            zt_thread_master_run_once(master, 20);
            each_turn();
        }
    }

    struct Moment {
        const char *name;
        int y, mo, d, h, mi;
    };
    // Inside and outside moments of every range, in and out of periods.
    static constexpr Moment kMoments[] = {
        {"office", 2027, 1, 4, 8, 0}, {"office", 2027, 1, 4, 7, 59}, {"office", 2027, 1, 9, 10, 0},
        {"office", 2028, 1, 3, 9, 0}, {"maint", 2027, 1, 8, 22, 0},  {"maint", 2027, 1, 6, 12, 0},
        {"night", 2027, 1, 5, 23, 0}, {"night", 2027, 1, 6, 12, 0},
    };
    static std::vector<int> answers() {
        std::vector<int> got;
        for (const Moment &m : kMoments) got.push_back(answer(m.name, m.y, m.mo, m.d, m.h, m.mi));
        return got;
    }
};
constexpr LibraryAcrossRestarts::Moment LibraryAcrossRestarts::kMoments[];

TEST_F(LibraryAcrossRestarts, RestartOnTheSameScheduleNeverChangesAnAnswer) {
    const std::vector<int> before = answers();
    ASSERT_EQ(before, (std::vector<int>{0, 1, 0, 1, 0, 1, 0, 1}));
    int changed = 0;
    const auto check = [&] { changed += answers() != before; };
    kill_and_restart(check);
    EXPECT_EQ(changed, 0);
    EXPECT_NE(server.log().find("binds night again (holds its copy)"), std::string::npos)
        << server.log();
    // The restarted server vouches for the copies in its turn too.
    kill_and_restart(check);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(answers(), before);
}

// Questions from another thread while the server is killed and restarted:
// the table is kept while the server is away and the re-binds change nothing,
// so not one answer is wrong or unknown.
TEST_F(LibraryAcrossRestarts, QuestionsAcrossKilledServersAreNeverWrongOrUnknown) {
    const std::vector<int> before = answers();
    std::atomic<bool> stop{false};
    std::atomic<long> asked{0}, wrong{0}, unknown{0};
    std::thread asker([&] {
        while (!stop) {
            const std::vector<int> now = answers();
            for (std::size_t i = 0; i < now.size(); ++i) {
                if (now[i] == 2) {
                    ++unknown;
                } else if (now[i] != before[i]) {
                    ++wrong;
                }
            }
            ++asked;
        }
    });
    for (int cycle = 0; cycle < 3; ++cycle) kill_and_restart([] {});
    stop = true;
    asker.join();
    EXPECT_GT(asked.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(unknown.load(), 0);
}

// After the last binding of a name is dropped the copy is deleted: the name
// answers "unknown" instead of going on with a copy that no reload updates.
TEST_F(LibraryAcrossRestarts, UnboundNameAnswersUnknown) {
    ASSERT_EQ(answer("night", 2027, 1, 5, 23, 0), 0);
    ASSERT_EQ(trl_unbind_time_range("night"), 0);
    ASSERT_TRUE(turn_until([] { return periods_of("night") == -1; }, 2000));
    EXPECT_EQ(answer("night", 2027, 1, 5, 23, 0), 2);
    pthread_mutex_lock(&g_trl_top.lock);
    EXPECT_EQ(trl_lookup_time_range("night"), nullptr);
    pthread_mutex_unlock(&g_trl_top.lock);
    EXPECT_EQ(answer("office", 2027, 1, 4, 8, 0), 0);   // the others stay
}

}  // namespace
