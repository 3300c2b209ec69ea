// trserv's output to clients that read slowly or not at all, on a real
// server whose clock the test moves (the preloaded shim): each range's change
// arrives as one contiguous unit, a client that asks faster than it reads is
// slowed (its requests wait) and served in full, one that reads nothing for
// ten seconds of the server's clock is dropped, a burst of reloads waits for
// it and joins into one change per range, a change past the hard limit
// drops at once, and clients --json shows a queue passing both marks.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "trserv_fixture.h"

using trl::test::Message;
using trl::test::RawClient;

namespace {

// A range of 100 periods: about 3.3 KB for each answer to a bind.
std::string big_range(const std::string &name, int shift = 0) {
    std::string text = "time-range " + name + "\n";
    for (int i = 0; i < 100; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "  periodic mon %d:%02d to 23:00\n", (i + shift) / 60, (i + shift) % 60);
        text += line;
    }
    return text;
}

constexpr const char kOffice[] =
    "time-range office\n"
    "  periodic weekdays 08:00 to 17:30\n"
    "  periodic Saturday 09:00 to 12:00\n";

// `n` binds of `name` in one buffer, as a client that binds fast sends them.
std::vector<uint8_t> binds(const std::string &name, int n) {
    std::vector<uint8_t> out;
    for (int i = 0; i < n; ++i) {
        const std::vector<uint8_t> one =
            trl::test::bind_message(name, TR_MSG_BIND_TIME_RANGE, static_cast<uint32_t>(i + 2));
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

// A client's output queue as "clients --json" shows it; unread -1 when the
// client is not listed.
struct Queue {
    long unread = -1;
    bool slowed = false;
};

Queue queue_of(const std::string &json, const std::string &name) {
    Queue q;
    const std::size_t at = json.find("\"name\": \"" + name + "\"");
    if (at == std::string::npos) return q;
    const std::size_t unread = json.find("\"unread\": ", at);
    const std::size_t slowed = json.find("\"slowed\": ", at);
    if (unread == std::string::npos || slowed == std::string::npos) return q;
    q.unread = std::atol(json.c_str() + unread + 10);
    q.slowed = json.compare(slowed + 10, 4, "true") == 0;
    return q;
}

class TrservFlow : public trl::test::TrservFixture {
protected:
    TrservFlow() : TrservFixture("") {}
    void SetUp() override {
        TrservFixture::SetUp();
        dir.write("schedule", big_range("big") + kOffice);
        set_clock(0);
        preload(TRSERV_FAULT_SHIM, {{"TRL_TEST_CLOCK", dir.path() + "/clock"}});
    }
    // trserv's monotonic clock runs `ms` ahead from now on. The file is
    // replaced whole: trserv reads it at every clock reading, and a file
    // caught empty half-way through a write would turn its clock back.
    void set_clock(long long ms) {
        dir.write("clock.new", std::to_string(ms));
        ASSERT_EQ(std::rename((dir.path() + "/clock.new").c_str(), (dir.path() + "/clock").c_str()), 0);
    }
    // Waits (5 s at most) until the log has `text`.
    bool logged(const std::string &text) const {
        for (int i = 0; i < 500; ++i) {
            if (server.log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    Queue queue(const std::string &name) const { return queue_of(server.control("clients --json"), name); }
    // Waits (5 s at most) until the client's unread bytes are no longer `unread`.
    Queue queue_changed(const std::string &name, long unread) const {
        Queue q = queue(name);
        for (int i = 0; i < 500 && q.unread == unread; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            q = queue(name);
        }
        return q;
    }
    std::size_t clients_listed() const {
        const std::string list = server.control("clients");
        return list.rfind("ok: ", 0) == 0 ? static_cast<std::size_t>(std::atoi(list.c_str() + 4)) : 0;
    }
};

// The answer to a first bind of "big", message by message.
void expect_whole_answer(const std::vector<Message> &got, std::size_t at, const char *what) {
    ASSERT_GE(got.size(), at + 4) << what;
    EXPECT_EQ(got[at].type, TR_MSG_TIME_RANGE_DEL) << what << " " << at;
    EXPECT_EQ(got[at + 1].type, TR_MSG_TIME_RANGE_UPDATE) << what << " " << at;
    EXPECT_EQ(got[at + 2].type, TR_MSG_PERIOD_UPDATE) << what << " " << at;
    EXPECT_EQ(got[at + 2].periods.size(), 100u) << what << " " << at;
    EXPECT_EQ(got[at + 3].type, TR_MSG_TIME_RANGE_UPDATE) << what << " " << at;
}

// 1500 answers of 3.3 KB are 5 MB, past the 4 MiB hard limit: the client is
// not dropped, its requests wait at 1 MiB unread until it has read most of
// it, and it gets every answer whole and in order.
TEST_F(TrservFlow, AClientThatBindsFastAndReadsSlowlyIsSlowedNotDropped) {
    start();
    auto fast = client("fast", own_pid(), trl::test::random_token());
    auto other = client("other");
    constexpr int kBinds = 1500;
    ASSERT_TRUE(fast->send_bytes(binds("big", kBinds)));
    ASSERT_TRUE(logged("fast (pid " + std::to_string(getpid()) +
                       ") reads slowly: its requests wait while 1048576 bytes or more are unread"))
        << server.log();
    // Meanwhile everyone else is served at once.
    EXPECT_EQ(bind(*other, "office", 4).size(), 4u);
    std::vector<Message> got;
    Message m;
    while (got.size() < 4u * kBinds && fast->read(m, 5000)) got.push_back(m);
    ASSERT_EQ(got.size(), 4u * kBinds) << server.log();
    for (std::size_t at = 0; at < got.size(); at += 4) {
        expect_whole_answer(got, at, "fast");
        if (HasFailure()) break;
    }
    EXPECT_EQ(server.log().find("dropped"), std::string::npos) << server.log();
    EXPECT_EQ(clients_listed(), 2u);
}

// A client that reads nothing at all: its requests wait from high water on,
// and it is dropped once nothing has been taken from its queue for more than
// 10 s of the server's clock, not before. Nobody else waits for it.
TEST_F(TrservFlow, AClientThatReadsNothingIsDroppedAfterTenSecondsWithoutStallingOthers) {
    start();
    auto stuck = client("stuck", 1, trl::test::random_token());
    auto other = client("other", 2);
    ASSERT_TRUE(stuck->send_bytes(binds("big", 1500)));
    ASSERT_TRUE(logged("stuck (pid " + std::to_string(getpid()) + ", claims 1) reads slowly")) << server.log();
    EXPECT_EQ(bind(*other, "office", 4).size(), 4u);
    set_clock(9000);
    EXPECT_EQ(clients_listed(), 2u);
    EXPECT_EQ(clients_listed(), 2u);   // a turn after the one the clock moved in
    EXPECT_EQ(bind(*other, "maint", 1).size(), 1u);
    set_clock(30000);
    server.control("clients");   // wakes it: it sleeps until the deadline of its own clock
    ASSERT_TRUE(logged("dropped #1 stuck (pid " + std::to_string(getpid()) + ", claims 1): output queue of "))
        << server.log();
    EXPECT_NE(server.log().find(" bytes not read for 10 s"), std::string::npos) << server.log();
    EXPECT_TRUE(stuck->closed_by_server());
    EXPECT_EQ(bind(*other, "office", 4).size(), 4u);
    EXPECT_EQ(clients_listed(), 1u);
}

// The marks as clients --json shows them, with a queue limit of 256 KiB:
// high water 64 KiB, low water 16 KiB. The client's socket holds one answer
// (a send buffer of 8 KiB), so its queue grows by one answer per bind while
// it reads nothing, and shrinks by one per answer it reads: one answer short
// of high water it is served, at it slowed; still slowed within one answer
// above low water, resumed one answer below, where the request it sent
// meanwhile is answered.
TEST_F(TrservFlow, ClientsJsonShowsAClientSlowedAtHighWaterAndResumedBelowLowWater) {
    constexpr long kHigh = 65536, kLow = 16384;
    preload(TRSERV_FAULT_SHIM, {{"TRL_TEST_CLOCK", dir.path() + "/clock"}, {"TRL_TEST_SNDBUF", "4096"}});
    start({"--queue-limit", "262144"});
    auto c = client("fast", own_pid(), trl::test::random_token());
    long big = 0, office = 0;   // bytes of one answer to a bind of each
    for (const Message &m : bind(*c, "big", 4)) big += m.len;
    for (const Message &m : bind(*c, "office", 4)) office += m.len;
    // More than a quarter of the socket's buffer: an answer waits in the
    // queue while the one before is in the socket.
    ASSERT_GT(big, 2048);
    Queue before, now = queue("fast");
    ASSERT_EQ(now.unread, 0);
    ASSERT_FALSE(now.slowed);
    int sent = 0;
    while (!now.slowed && sent < 100) {
        before = now;
        ASSERT_TRUE(c->send_bind("big"));
        ++sent;
        now = queue("fast");
        if (sent > 1) {   // the first went to the empty socket
            ASSERT_EQ(now.unread, before.unread + big) << sent;
        }
    }
    ASSERT_TRUE(now.slowed) << server.log();
    EXPECT_FALSE(before.slowed);
    EXPECT_LT(before.unread, kHigh);
    EXPECT_GE(now.unread, kHigh);

    // A request sent while slowed waits.
    ASSERT_TRUE(c->send_bind("office"));
    before = now;
    now = queue("fast");
    EXPECT_TRUE(now.slowed);
    EXPECT_EQ(now.unread, before.unread);

    Message m;
    int read = 0;   // answers of "big"
    while (now.slowed && read < sent) {
        before = now;
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(c->read(m)) << read << server.log();
        ASSERT_EQ(m.name, "big");
        ++read;
        now = queue_changed("fast", before.unread);
        // Left once the next answer went to the socket.
        const long left = before.unread - big;
        if (left >= kLow) {
            EXPECT_TRUE(now.slowed) << left;
            ASSERT_EQ(now.unread, left);
        } else {
            EXPECT_FALSE(now.slowed) << left;
        }
    }
    // Slowed at the last step at or above low water, resumed at the first
    // below it; the answer to the request that waited may be queued by now.
    EXPECT_GE(before.unread, kLow);
    EXPECT_LT(before.unread - big, kLow);
    EXPECT_FALSE(now.slowed);
    EXPECT_TRUE(now.unread == before.unread - big || now.unread == before.unread - big + office) << now.unread;
    // The rest of the answers, then the one to the request that waited.
    for (; read < sent; ++read) {
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(c->read(m, 5000)) << read << server.log();
        ASSERT_EQ(m.name, "big") << read;
    }
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(c->read(m, 5000)) << server.log();
        EXPECT_EQ(m.name, "office");
    }
    now = queue("fast");
    EXPECT_EQ(now.unread, 0);
    EXPECT_FALSE(now.slowed);
}

// A reading client is never dropped for being behind, however long it takes.
TEST_F(TrservFlow, AClientThatKeepsReadingIsNeverDroppedForTime) {
    start();
    auto slow = client("slow", own_pid(), trl::test::random_token());
    ASSERT_TRUE(slow->send_bytes(binds("big", 1000)));
    ASSERT_TRUE(logged("slow (pid " + std::to_string(getpid()) + ") reads slowly")) << server.log();
    Message m;
    std::size_t read = 0;
    // The server's clock moves on by 2 s for every 400 messages read (more
    // than the socket holds, so the server has written meanwhile): 20 s in
    // all behind its reading, but never 10 s without taking something.
    for (long long clock = 0; read < 4000; ++read) {
        ASSERT_TRUE(slow->read(m, 5000)) << read << server.log();
        if (read % 400 == 0) set_clock(clock += 2000);
    }
    EXPECT_EQ(server.log().find("dropped"), std::string::npos) << server.log();
}

// A paused client whose whole queue goes out in the turn that checks it for
// a stall (its socket reported no room meanwhile, as when the client read it
// all only just now) is resumed there and then: its requests read before the
// pause are answered at once, though nothing new comes from it and nothing
// is left to write that would wake the server.
TEST_F(TrservFlow, APausedClientWhoseQueueEmptiesAtTheStallCheckIsResumed) {
    const std::string no_pollout = dir.path() + "/no-pollout";
    dir.write("no-pollout", "");
    preload(TRSERV_FAULT_SHIM, {{"TRL_TEST_CLOCK", dir.path() + "/clock"}, {"TRL_TEST_NO_POLLOUT", no_pollout}});
    // High water 64 KiB, within what one write to an empty socket takes.
    start({"--queue-limit", "262144"});
    auto c = client("paused", own_pid(), trl::test::random_token());
    constexpr int kBinds = 200;
    ASSERT_TRUE(c->send_bytes(binds("big", kBinds)));
    ASSERT_TRUE(logged("paused (pid " + std::to_string(getpid()) + ") reads slowly")) << server.log();
    // Paused, and trserv sees no room: it writes nothing more until the
    // stall check. Take what the socket holds, whole messages only.
    std::size_t got = 0;
    Message m;
    for (int unread = 1; ioctl(c->fd(), FIONREAD, &unread) == 0 && unread > 0; ++got) {
        ASSERT_TRUE(c->read(m)) << got << server.log();
    }
    ASSERT_GT(got, 0u);
    ASSERT_LT(got, 4u * kBinds);
    // 11 s later by its clock the queue is stalled, and trserv is woken by
    // an operator who connects and says nothing yet: the check at the next
    // turn writes the queue out, and nothing else wakes trserv after it.
    set_clock(11000);
    ASSERT_EQ(unlink(no_pollout.c_str()), 0);
    RawClient quiet;
    ASSERT_TRUE(quiet.connect(server.control_path()));
    for (; got < 4u * kBinds; ++got) ASSERT_TRUE(c->read(m, 5000)) << got << server.log();
    EXPECT_EQ(server.log().find("dropped"), std::string::npos) << server.log();
}

// 80 ranges of 100 periods and the same with all periods moved: each
// reload's change of one is about 7.4 KB.
struct EightyRanges {
    std::string text[2];
    EightyRanges() {
        for (int r = 0; r < 80; ++r) {
            text[0] += big_range("big" + std::to_string(r));
            text[1] += big_range("big" + std::to_string(r), 200);
        }
    }
};

// The hard limit holds even for one change: a client behind its reading by
// the socket's whole buffer gets one more change of 7.4 KB, past a limit of
// 4096 bytes, and is dropped at once.
TEST_F(TrservFlow, AChangePastTheHardLimitDropsAtOnce) {
    const EightyRanges ranges;
    dir.write("schedule", ranges.text[0] + kOffice);
    start({"--queue-limit", "4096"});
    auto c = client("lazy", own_pid(), trl::test::random_token());
    auto other = client("other");
    for (int r = 0; r < 80; ++r) ASSERT_EQ(bind(*c, "big" + std::to_string(r), 4).size(), 4u) << r;
    dir.write("schedule", ranges.text[1] + kOffice);
    ASSERT_EQ(server.control("reload").rfind("ok: ", 0), 0u);
    EXPECT_TRUE(logged("dropped #1 lazy (pid " + std::to_string(getpid()) +
                       "): output queue over 4096 bytes (client not reading)"))
        << server.log();
    EXPECT_EQ(bind(*other, "office", 4).size(), 4u);
}

// A client's copy of one range as its table would hold it: the window and
// the periods by their start (all periods here differ in their start).
struct Copy {
    bool present = false;
    std::set<std::pair<int, int>> periods;   // hour, minute of each start
};

void apply_message(std::map<std::string, Copy> &table, const Message &m) {
    Copy &c = table[m.name];
    switch (m.type) {
    case TR_MSG_TIME_RANGE_DEL: c = Copy{}; break;
    case TR_MSG_TIME_RANGE_UPDATE: c.present = true; break;
    case TR_MSG_PERIOD_UPDATE:
        for (const tr_period_msg &p : m.periods) c.periods.insert({p.start.octet[4], p.start.octet[5]});
        break;
    case TR_MSG_PERIOD_DEL:
        for (const tr_period_msg &p : m.periods) c.periods.erase({p.start.octet[4], p.start.octet[5]});
        break;
    default: break;
    }
}

// Seven reloads flipping between two schedules while a client reads nothing
// (fewer than 10 s of them even under a sanitizer): what it is sent stops at
// high water, the rest of each range's changes wait and join into one, so
// the client is never dropped, and once it reads, its table is the schedule
// served last.
TEST_F(TrservFlow, ABurstOfReloadsToAClientBehindBecomesOneChangePerRange) {
    const EightyRanges ranges;
    dir.write("schedule", ranges.text[0] + kOffice);
    start({"--queue-limit", "1048576"});
    auto c = client("lazy", own_pid(), trl::test::random_token());
    std::map<std::string, Copy> table;
    for (int r = 0; r < 80; ++r) {
        for (const Message &m : bind(*c, "big" + std::to_string(r), 4)) apply_message(table, m);
    }
    for (int i = 1; i <= 7; ++i) {
        dir.write("schedule", ranges.text[i % 2] + kOffice);
        ASSERT_EQ(server.control("reload").rfind("ok: ", 0), 0u) << i;
    }
    ASSERT_TRUE(logged("lazy (pid " + std::to_string(getpid()) + ") reads slowly")) << server.log();
    std::size_t bytes = 0;
    Message m;
    while (c->read(m, 500)) {
        apply_message(table, m);
        bytes += m.len;
    }
    EXPECT_EQ(server.log().find("dropped"), std::string::npos) << server.log();
    // 7 reloads of 80 changes would be 4 MB.
    EXPECT_LT(bytes, 2u << 20);
    for (int r = 0; r < 80; ++r) {
        const Copy &copy = table["big" + std::to_string(r)];
        ASSERT_TRUE(copy.present) << r;
        ASSERT_EQ(copy.periods.size(), 100u) << r;
        for (int i = 0; i < 100; ++i) {
            EXPECT_EQ(copy.periods.count({(i + 200) / 60, (i + 200) % 60}), 1u) << r << " " << i;
        }
    }
}

// Every change of one range is one unit in the stream: whatever else is
// queued, no message of another range comes between its messages.
TEST_F(TrservFlow, EachRangesChangeArrivesContiguous) {
    std::string before, after;
    for (int r = 0; r < 40; ++r) {
        const std::string name = "r" + std::to_string(r);
        before += "time-range " + name + "\n  absolute start 08:00 1 January 2026 end 18:00 31 December 2026\n" +
                  "  periodic daily 0" + std::to_string(r % 10) + ":00 to 12:00\n";
        after += "time-range " + name + "\n  absolute start 08:00 1 January 2026 end 18:00 31 December 2027\n" +
                 "  periodic daily 1" + std::to_string(r % 10) + ":00 to 22:00\n";
    }
    before += big_range("big");
    after += big_range("big");
    dir.write("schedule", before);
    start();
    std::vector<std::unique_ptr<RawClient>> readers;
    for (int k = 0; k < 3; ++k) {
        readers.push_back(client("reader" + std::to_string(k), own_pid(), trl::test::random_token()));
        for (int r = 0; r < 40; ++r) ASSERT_EQ(bind(*readers.back(), "r" + std::to_string(r), 4).size(), 4u);
    }
    // Answers to binds of a large range, 260 KB for each client, more than
    // its socket holds: the reloads' changes wait in the server's queue
    // behind them, where they are written unit by unit. The answers reach
    // the socket before the reloads begin.
    constexpr int kBigBinds = 80;
    constexpr int kFull = 64 * 1024;
    for (auto &c : readers) {
        ASSERT_TRUE(c->send_bytes(binds("big", kBigBinds)));
        int unread = 0;
        for (int i = 0; i < 500 && ioctl(c->fd(), FIONREAD, &unread) == 0 && unread < kFull; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(unread, kFull);
    }
    // Binds of another range from every client, queued behind the reload's
    // changes, and two reloads in a row.
    dir.write("schedule", after);
    for (auto &c : readers) ASSERT_TRUE(c->send_bytes(binds("r0", 20)));
    ASSERT_EQ(server.control("reload").rfind("ok: ", 0), 0u);
    dir.write("schedule", before);
    ASSERT_EQ(server.control("reload").rfind("ok: ", 0), 0u);
    for (auto &c : readers) {
        std::vector<std::pair<std::string, int>> runs;   // range name and messages, per run
        Message m;
        int r0 = 0;
        while (c->read(m, 300)) {
            r0 += m.name == "r0";
            if (runs.empty() || runs.back().first != m.name) runs.emplace_back(m.name, 0);
            ++runs.back().second;
        }
        std::map<std::string, int> seen;
        for (const auto &run : runs) {
            ++seen[run.first];
            // A reload's change of one of these: window, new period, old
            // period; never cut by another range's message.
            if (run.first == "big") {
                EXPECT_EQ(run.second, kBigBinds * 4);
            } else if (run.first != "r0") {
                EXPECT_EQ(run.second, 3) << run.first;
            }
        }
        EXPECT_EQ(seen["big"], 1);
        for (int r = 1; r < 40; ++r) EXPECT_EQ(seen["r" + std::to_string(r)], 2) << r;
        EXPECT_EQ(r0, 20 * 4 + 2 * 3);   // 20 whole answers and two changes
    }
}

}  // namespace
