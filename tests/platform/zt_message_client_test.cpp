// Message-client stand-in against a real AF_UNIX server in a private
// directory: start failures, event order and counts, reading, the reset after
// a failed read, stop and delete at awkward moments, a loop on its own thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>

#include "platform/unix_test_server.h"
#include "support/temp_dir.h"
#include "zt_message_client.h"
#include "zt_thread.h"

namespace {

// What the callbacks saw, and how they should behave; lives in user_data.
struct Recorder {
    int connected = 0;
    int disconnected = 0;
    int readable = 0;
    int connect_fd = -1;
    void *connect_arg = nullptr;
    std::thread::id connect_thread;
    std::thread::id disconnect_thread;
    int sock_inside_disconnect = 0;
    std::string data;         // payloads of the framed messages read
    int fail_after_header = 0;  // read callbacks that read a header and return -1
    bool delete_in_read = false;
    bool stop_in_read = false;      // stop, then return -1 anyway
    message_client **other = nullptr;  // deleted by this client's read callback
    int writable = 0;
    bool write_again = false;  // the writable callback registers once more
};

// Seen from other threads than the loop's, so kept apart from Recorder.
std::atomic<int> g_connect_events{0};
std::atomic<int> g_disconnect_events{0};

// Waits, from a thread that does not run the loop, until `events` has
// counted past `before`; the limit only ends a test that hangs.
bool counted_past(const std::atomic<int> &events, int before) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (events.load() == before) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // polling interval only
    }
    return true;
}

Recorder *rec(message_client *mc) { return static_cast<Recorder *>(mc->user_data); }

int on_connect(message_client *mc, void *arg, int fd) {
    Recorder *r = rec(mc);
    ++r->connected;
    r->connect_fd = fd;
    r->connect_arg = arg;
    r->connect_thread = std::this_thread::get_id();
    g_connect_events.fetch_add(1);
    EXPECT_EQ(0, message_client_read_register(mc));
    return 0;
}

// As the library does: stop from inside the disconnected event.
int on_disconnect(message_client *mc) {
    Recorder *r = rec(mc);
    ++r->disconnected;
    r->sock_inside_disconnect = mc->sock;
    r->disconnect_thread = std::this_thread::get_id();
    EXPECT_EQ(0, message_client_stop(mc));
    g_disconnect_events.fetch_add(1);
    return 0;
}

// Messages are a 1-byte length then that many bytes.
int on_readable(message_client *mc, void *, int fd) {
    Recorder *r = rec(mc);
    ++r->readable;
    if (r->other != nullptr && *r->other != nullptr) {
        message_client_delete(*r->other);
        *r->other = nullptr;
    }
    unsigned char len = 0;
    int n = readn(fd, &len, 1);
    if (n != 1) return -1;
    if (r->stop_in_read) {
        EXPECT_EQ(0, message_client_stop(mc));
        return -1;
    }
    if (r->fail_after_header > 0) {
        --r->fail_after_header;
        return -1;
    }
    std::string payload(len, '\0');
    if (len > 0 && readn(fd, &payload[0], len) != len) return -1;
    r->data += payload;
    if (r->delete_in_read) message_client_delete(mc);
    return n + len;
}

int on_writable(message_client *mc, void *, int) {
    Recorder *r = rec(mc);
    ++r->writable;
    if (r->write_again) {
        r->write_again = false;
        EXPECT_EQ(0, message_client_write_register(mc));
    }
    return 0;
}


class MessageClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        server_path = dir.path() + "/srv.sock";
        m = zt_thread_master_create();
        ASSERT_NE(nullptr, m);
        mc = make_client(&r);
        ASSERT_NE(nullptr, mc);
    }
    void TearDown() override {
        if (mc != nullptr) message_client_delete(mc);
        zt_thread_master_free(m);
    }

    message_client *make_client(Recorder *into) {
        message_client *c = message_client_create(m, 0);
        if (c == nullptr) return nullptr;
        c->user_data = into;
        message_client_set_style_domain(c, server_path.c_str());
        message_client_set_callback(c, MESSAGE_CLIENT_EVENT_CONNECTED,
                                    reinterpret_cast<message_client_callback>(on_connect));
        message_client_set_callback(c, MESSAGE_CLIENT_EVENT_DISCONNECTED,
                                    reinterpret_cast<message_client_callback>(on_disconnect));
        message_client_set_callback(c, MESSAGE_CLIENT_EVENT_READABLE,
                                    reinterpret_cast<message_client_callback>(on_readable));
        return c;
    }

    // Turns the loop until `done` holds, for 5 s at most.
    template <class Pred>
    bool run_until(Pred done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < deadline) zt_thread_master_run_once(m, 20);
        return done();
    }
    // A few more turns, to show that nothing further arrives.
    void settle() {
        for (int i = 0; i < 5; ++i) zt_thread_master_run_once(m, 10);
    }

    void connect_to(trl::test::UnixTestServer &srv, Recorder &into) {
        const int before = into.connected;
        ASSERT_EQ(0, message_client_start(mc));
        EXPECT_EQ(before, into.connected) << "the connected event must not come from inside start";
        ASSERT_TRUE(srv.accept_peer());
        ASSERT_TRUE(run_until([&] { return into.connected > before; }));
    }

    void send_message(int fd, const std::string &payload) {
        ASSERT_LT(payload.size(), 256u);
        std::string framed(1, static_cast<char>(payload.size()));
        framed += payload;
        ASSERT_EQ(static_cast<int>(framed.size()), writen(fd, framed.data(), static_cast<int>(framed.size())));
    }

    trl::test::TempDir dir{"trl-plat-", trl::test::TempDir::kBecomeTmpdir};
    std::string server_path;
    zt_thread_master *m = nullptr;
    message_client *mc = nullptr;
    Recorder r;
};

TEST_F(MessageClientTest, StartFailsAtOnceWithoutAServer) {
    errno = 0;
    EXPECT_LT(message_client_start(mc), 0);
    EXPECT_EQ(ENOENT, errno);
    // A socket file that nobody listens on: refused.
    int stale = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, server_path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(0, bind(stale, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
    close(stale);  // the file stays, nobody listens
    errno = 0;
    EXPECT_LT(message_client_start(mc), 0);
    EXPECT_EQ(ECONNREFUSED, errno);
    EXPECT_EQ(-1, mc->sock);
    settle();
    EXPECT_EQ(0, r.connected + r.disconnected + r.readable);

    message_client_set_style_domain(mc, (std::string(200, 'x')).c_str());
    errno = 0;
    EXPECT_LT(message_client_start(mc), 0);
    EXPECT_EQ(ENAMETOOLONG, errno);
}

TEST_F(MessageClientTest, ConnectedEventArrivesOnTheLoopWithTheSocket) {
    trl::test::UnixTestServer srv(server_path);
    ASSERT_TRUE(srv.listen_now());
    connect_to(srv, r);
    EXPECT_EQ(1, r.connected);
    EXPECT_GE(mc->sock, 0);
    EXPECT_EQ(mc->sock, r.connect_fd);
    EXPECT_EQ(&r, r.connect_arg);
    EXPECT_EQ(0, mc->err_no_recv_set);
    EXPECT_NE(0, fcntl(mc->sock, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(0, message_client_start(mc)) << "start while connected keeps the connection";
    settle();
    EXPECT_EQ(1, r.connected);
    EXPECT_EQ(0, r.disconnected);
}

TEST_F(MessageClientTest, ServerCloseDeliversTheDisconnectedEventOnce) {
    struct Case {
        const char *name;
        bool read_registered;
        bool data_before_close;
    };
    for (Case c : {Case{"reading", true, false}, Case{"not reading", false, false},
                   Case{"data then close", true, true}}) {
        SCOPED_TRACE(c.name);
        Recorder fresh;
        r = fresh;
        message_client_set_callback(mc, MESSAGE_CLIENT_EVENT_CONNECTED,
                                    c.read_registered ? reinterpret_cast<message_client_callback>(on_connect)
                                                      : reinterpret_cast<message_client_callback>(
                                                            +[](message_client *cl, void *, int) {
                                                                ++rec(cl)->connected;
                                                                return 0;
                                                            }));
        trl::test::UnixTestServer srv(server_path);
        ASSERT_TRUE(srv.listen_now());
        connect_to(srv, r);
        if (c.data_before_close) send_message(srv.peer(), "last words");
        srv.close_peer();
        ASSERT_TRUE(run_until([&] { return r.disconnected > 0; }));
        settle();
        EXPECT_EQ(1, r.disconnected);
        EXPECT_EQ(-1, r.sock_inside_disconnect) << "the socket is gone when the event arrives";
        EXPECT_EQ(-1, mc->sock);
        EXPECT_EQ(c.data_before_close ? "last words" : "", r.data) << "buffered data comes before the end";
    }
}

std::vector<int> open_descriptors() {
    std::vector<int> fds;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') fds.push_back(std::atoi(e->d_name));
        closedir(d);
    }
    return fds;
}

TEST_F(MessageClientTest, EveryDescriptorOfTheLoopAndClientIsCloseOnExec) {
    message_client_delete(mc);
    zt_thread_master_free(m);
    const std::vector<int> before = open_descriptors();
    m = zt_thread_master_create();
    ASSERT_NE(nullptr, m);
    mc = make_client(&r);
    trl::test::UnixTestServer srv(server_path);
    ASSERT_TRUE(srv.listen_now());
    connect_to(srv, r);
    ASSERT_EQ(0, message_client_stop(mc));  // the ended connection is kept until the next start
    connect_to(srv, r);
    int checked = 0;
    for (int fd : open_descriptors()) {
        if (std::find(before.begin(), before.end(), fd) != before.end()) continue;
        const int flags = fcntl(fd, F_GETFD);
        if (flags < 0) continue;  // the directory listing's own descriptor
        EXPECT_NE(0, flags & FD_CLOEXEC) << "descriptor " << fd;
        ++checked;
    }
    EXPECT_GE(checked, 3) << "wake-up descriptor, socket, kept socket (and the test server's)";
}

TEST_F(MessageClientTest, ANewStartConnectsToARestartedServer) {
    {
        trl::test::UnixTestServer first(server_path);
        ASSERT_TRUE(first.listen_now());
        connect_to(first, r);
    }  // server gone: connection and socket file
    ASSERT_TRUE(run_until([&] { return r.disconnected == 1; }));
    EXPECT_LT(message_client_start(mc), 0);

    trl::test::UnixTestServer second(server_path);
    ASSERT_TRUE(second.listen_now());
    connect_to(second, r);
    EXPECT_EQ(2, r.connected);
    send_message(second.peer(), "again");
    ASSERT_TRUE(run_until([&] { return r.data == "again"; }));
}

TEST_F(MessageClientTest, ReadableEventsDeliverExactlyTheBytesSent) {
    trl::test::UnixTestServer srv(server_path);
    ASSERT_TRUE(srv.listen_now());
    connect_to(srv, r);
    // Many messages in one burst, some split across writes: each read
    // callback takes exactly one message, whatever arrives together. The
    // writer runs beside the loop, as the burst outgrows the socket buffer.
    std::vector<std::string> framed;
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        std::string payload(static_cast<size_t>(i % 200), static_cast<char>('a' + i % 26));
        framed.push_back(std::string(1, static_cast<char>(payload.size())) + payload);
        expected += payload;
    }
    std::atomic<bool> all_written{true};
    const int peer = srv.peer();
    std::thread writer([&] {
        for (size_t i = 0; i < framed.size(); ++i) {
            const std::string &f = framed[i];
            const int cut = i % 7 == 0 ? static_cast<int>(f.size() / 2) : static_cast<int>(f.size());
            if (writen(peer, f.data(), cut) != cut) all_written = false;
            if (cut < static_cast<int>(f.size()) &&
                writen(peer, f.data() + cut, static_cast<int>(f.size()) - cut) != static_cast<int>(f.size()) - cut)
                all_written = false;
        }
    });
    const size_t want = expected.size();
    const bool done = run_until([&] { return r.data.size() >= want; });
    writer.join();
    ASSERT_TRUE(done) << r.data.size() << " of " << want << " bytes";
    EXPECT_TRUE(all_written.load());
    settle();
    EXPECT_EQ(expected, r.data);
    EXPECT_EQ(300, r.readable);
    EXPECT_EQ(0, r.disconnected);
}

// Messages in the platform's framing: a 16-byte header whose bytes 10-11
// hold the whole length (big-endian), then the payload.
int on_framed(message_client *mc, void *, int fd) {
    Recorder *r = rec(mc);
    ++r->readable;
    unsigned char header[16];
    if (readn(fd, header, 16) != 16) return -1;
    const int len = (header[10] << 8) | header[11];
    if (len < 16) return -1;
    std::string payload(static_cast<size_t>(len - 16), '\0');
    if (len > 16 && readn(fd, &payload[0], len - 16) != len - 16) return -1;
    r->data += payload;
    return len;
}

std::string framed_message(const std::string &payload) {
    const size_t len = payload.size() + 16;
    std::string out(16, '\0');
    out[10] = static_cast<char>(len >> 8);
    out[11] = static_cast<char>(len & 0xff);
    return out + payload;
}

// Everything that has arrived is read in one event, at most 64 messages of
// it, and a message still incomplete is left for a later event instead of
// being waited for.
TEST_F(MessageClientTest, OneEventReadsEveryWholeMessageWaitingUpToABound) {
    message_client_set_callback(mc, MESSAGE_CLIENT_EVENT_READABLE,
                                reinterpret_cast<message_client_callback>(on_framed));
    trl::test::UnixTestServer srv(server_path);
    ASSERT_TRUE(srv.listen_now());
    connect_to(srv, r);

    std::string burst, expected;
    for (int i = 0; i < 100; ++i) {
        const std::string payload(static_cast<size_t>(i % 50), static_cast<char>('a' + i % 26));
        burst += framed_message(payload);
        expected += payload;
    }
    // Three more whole ones, then one cut after its header and a few bytes.
    for (const char *p : {"x1", "x2", "x3"}) {
        burst += framed_message(p);
        expected += p;
    }
    const std::string last = framed_message("the last one");
    burst += last.substr(0, 20);
    ASSERT_EQ(static_cast<int>(burst.size()), writen(srv.peer(), burst.data(), static_cast<int>(burst.size())));
    pollfd p{mc->sock, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 2000));

    EXPECT_EQ(64, zt_thread_master_run_once(m, 1000));
    EXPECT_EQ(64, r.readable);
    EXPECT_EQ(39, zt_thread_master_run_once(m, 1000)) << "the cut message must not be read in this event";
    EXPECT_EQ(103, r.readable);
    EXPECT_EQ(expected, r.data);

    ASSERT_EQ(static_cast<int>(last.size()) - 20, writen(srv.peer(), last.data() + 20, static_cast<int>(last.size()) - 20));
    ASSERT_TRUE(run_until([&] { return r.readable == 104; }));
    EXPECT_EQ(expected + "the last one", r.data);
    EXPECT_EQ(0, r.disconnected);
}

TEST_F(MessageClientTest, NegativeReadResultResetsTheConnection) {
    trl::test::UnixTestServer srv(server_path);
    ASSERT_TRUE(srv.listen_now());
    connect_to(srv, r);
    r.fail_after_header = 1;
    send_message(srv.peer(), "half read");
    ASSERT_TRUE(run_until([&] { return r.disconnected > 0; }));
    settle();
    EXPECT_EQ(1, r.disconnected);
    EXPECT_EQ(1, r.readable) << "the rest of the broken message is never offered";
    EXPECT_EQ(-1, mc->sock);
    EXPECT_TRUE(srv.peer_sees_end());

    // The next connection starts from a clean stream.
    srv.close_peer();
    connect_to(srv, r);
    send_message(srv.peer(), "clean");
    ASSERT_TRUE(run_until([&] { return !r.data.empty(); }));
    EXPECT_EQ("clean", r.data);
}

TEST_F(MessageClientTest, StopEndsTheConnectionWithoutAnEvent) {
    trl::test::UnixTestServer srv(server_path);
    ASSERT_TRUE(srv.listen_now());
    connect_to(srv, r);
    send_message(srv.peer(), "unread");  // pending when stopped
    EXPECT_EQ(0, message_client_stop(mc));
    EXPECT_EQ(-1, mc->sock);
    EXPECT_EQ(0, message_client_stop(mc));
    EXPECT_TRUE(srv.peer_sees_end());
    settle();
    EXPECT_EQ(0, r.disconnected);
    EXPECT_EQ(0, r.readable);
    EXPECT_EQ(-1, message_client_read_register(mc));

    // Stopped from inside the read callback: a failed result then changes
    // nothing, and no disconnected event follows.
    srv.close_peer();
    connect_to(srv, r);
    r.stop_in_read = true;
    send_message(srv.peer(), "x");
    ASSERT_TRUE(run_until([&] { return r.readable > 0; }));
    settle();
    EXPECT_EQ(1, r.readable);
    EXPECT_EQ(0, r.disconnected);
    EXPECT_TRUE(srv.peer_sees_end());
}

TEST_F(MessageClientTest, DeleteInsideItsOwnReadCallback) {
    trl::test::UnixTestServer srv(server_path);
    ASSERT_TRUE(srv.listen_now());
    connect_to(srv, r);
    r.delete_in_read = true;
    send_message(srv.peer(), "bye");
    srv.close_peer();  // the hang-up is pending too
    ASSERT_TRUE(run_until([&] { return r.readable > 0; }));
    mc = nullptr;
    settle();
    EXPECT_EQ(1, r.readable);
    EXPECT_EQ(0, r.disconnected);
}

TEST_F(MessageClientTest, DeleteWhileTheLoopHoldsItsEvents) {
    // Two clients readable in the same turn; whichever runs first deletes the
    // other, whose ready event must then be dropped.
    trl::test::UnixTestServer srv(server_path);
    ASSERT_TRUE(srv.listen_now());
    connect_to(srv, r);
    const int first_peer = dup(srv.peer());
    srv.close_peer();
    Recorder r2;
    message_client *mc2 = make_client(&r2);
    ASSERT_NE(nullptr, mc2);
    ASSERT_EQ(0, message_client_start(mc2));
    ASSERT_TRUE(srv.accept_peer());
    ASSERT_TRUE(run_until([&] { return r2.connected == 1; }));
    r.other = &mc2;
    r2.other = &mc;
    send_message(first_peer, "one");
    send_message(srv.peer(), "two");
    ASSERT_TRUE(run_until([&] { return r.readable + r2.readable > 0; }));
    settle();
    EXPECT_EQ(1, r.readable + r2.readable);
    EXPECT_TRUE((mc == nullptr) != (mc2 == nullptr));
    if (mc2 != nullptr) {
        message_client_delete(mc2);
    }
    close(first_peer);
}

TEST_F(MessageClientTest, FinishForgetsTheSocketAndRefusesNewStarts) {
    trl::test::UnixTestServer srv(server_path);
    ASSERT_TRUE(srv.listen_now());
    connect_to(srv, r);
    zt_thread_master_finish(m);
    send_message(srv.peer(), "ignored");
    EXPECT_EQ(-1, zt_thread_master_run_once(m, 0));
    EXPECT_EQ(0, r.readable);
    EXPECT_EQ(0, message_client_stop(mc));
    EXPECT_LT(message_client_start(mc), 0);
}

// The loop on a thread of its own, as in an application: start and writen from
// the test thread, events on the loop thread.
TEST_F(MessageClientTest, LoopOnItsOwnThread) {
    trl::test::UnixTestServer srv(server_path);
    ASSERT_TRUE(srv.listen_now());
    std::atomic<int> result{99};
    std::thread loop([&] { result = zt_thread_master_run(m); });
    const std::thread::id loop_thread = loop.get_id();
    const int connects_before = g_connect_events.load();
    ASSERT_EQ(0, message_client_start(mc));
    ASSERT_TRUE(srv.accept_peer());
    const int fd = __atomic_load_n(&mc->sock, __ATOMIC_ACQUIRE);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(5, writen(fd, "hello", 5));
    char got[5] = {};
    ASSERT_EQ(5, readn(srv.peer(), got, 5));
    EXPECT_EQ(0, std::memcmp(got, "hello", 5));
    ASSERT_TRUE(counted_past(g_connect_events, connects_before)) << "no connected event";
    const int disconnects_before = g_disconnect_events.load();
    send_message(srv.peer(), "from server");
    srv.close_peer();
    // The message, then the end of the connection, reach the loop thread;
    // once the disconnected event has run there, the loop is stopped.
    const bool ended = counted_past(g_disconnect_events, disconnects_before);
    zt_thread_master_stop(m);
    loop.join();
    ASSERT_TRUE(ended) << "no disconnected event";
    EXPECT_EQ(0, result.load());
    EXPECT_EQ(1, r.connected);
    EXPECT_EQ(1, r.disconnected);
    EXPECT_EQ(loop_thread, r.connect_thread) << "started here, connected on the loop thread";
    EXPECT_EQ(loop_thread, r.disconnect_thread);
    EXPECT_EQ("from server", r.data);
}

// One writable event per registration, on the loop thread; none without a
// connection or a callback; the wish ends with the connection.
TEST_F(MessageClientTest, WritableEventComesOncePerRegistration) {
    EXPECT_EQ(-1, message_client_write_register(mc)) << "no connection";
    trl::test::UnixTestServer srv(server_path);
    ASSERT_TRUE(srv.listen_now());
    connect_to(srv, r);
    EXPECT_EQ(-1, message_client_write_register(mc)) << "no callback";
    message_client_set_callback(mc, MESSAGE_CLIENT_EVENT_WRITABLE,
                                reinterpret_cast<message_client_callback>(on_writable));
    ASSERT_EQ(0, message_client_write_register(mc));
    ASSERT_EQ(0, message_client_write_register(mc));  // still one wish
    ASSERT_TRUE(run_until([&] { return r.writable == 1; }));
    settle();
    EXPECT_EQ(1, r.writable);

    r.write_again = true;
    ASSERT_EQ(0, message_client_write_register(mc));
    ASSERT_TRUE(run_until([&] { return r.writable == 3; }));
    settle();
    EXPECT_EQ(3, r.writable);

    // A full socket: no event until the peer reads.
    int small = 4096;
    ASSERT_EQ(0, setsockopt(mc->sock, SOL_SOCKET, SO_SNDBUF, &small, sizeof small));
    const std::string block(1024, 'x');
    while (send(mc->sock, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
    ASSERT_EQ(0, message_client_write_register(mc));
    settle();
    EXPECT_EQ(3, r.writable);
    char buf[65536];
    while (recv(srv.peer(), buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    ASSERT_TRUE(run_until([&] { return r.writable == 4; }));

    // A wish made before the connection ended does not outlive it.
    ASSERT_EQ(0, message_client_write_register(mc));
    ASSERT_EQ(0, message_client_stop(mc));
    ASSERT_EQ(0, message_client_start(mc));
    ASSERT_TRUE(srv.accept_peer());
    ASSERT_TRUE(run_until([&] { return r.connected == 2; }));
    settle();
    EXPECT_EQ(4, r.writable);
}

// Each start binds its socket to the local address, also after the last
// connection ended; without one the socket stays unbound.
TEST_F(MessageClientTest, StartsBindTheLocalAddressOrGoUnbound) {
    const std::string abstract = std::string(1, '\0') + "trl-plat-test-" + std::to_string(getpid());
    EXPECT_EQ(-1, message_client_set_local_address(mc, abstract.data(), sizeof(sockaddr_un{}.sun_path) + 1));
    ASSERT_EQ(0, message_client_set_local_address(mc, abstract.data(), abstract.size()));
    trl::test::UnixTestServer srv(server_path);
    ASSERT_TRUE(srv.listen_now());
    connect_to(srv, r);
    EXPECT_EQ(abstract, trl::test::peer_address(srv.peer()));

    // Ended, then started again: the same address.
    ASSERT_EQ(0, message_client_stop(mc));
    ASSERT_EQ(0, message_client_start(mc));
    ASSERT_TRUE(srv.accept_peer());
    EXPECT_EQ(abstract, trl::test::peer_address(srv.peer()));
    ASSERT_TRUE(run_until([&] { return r.connected == 2; }));

    // The ended socket keeps the name until the next start closes it, so
    // that its number is not reused meanwhile.
    ASSERT_EQ(0, message_client_stop(mc));
    const int squatter = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, abstract.data(), abstract.size());
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + abstract.size());
    EXPECT_NE(0, bind(squatter, reinterpret_cast<sockaddr *>(&addr), len));
    close(squatter);

    // No address: unbound.
    ASSERT_EQ(0, message_client_set_local_address(mc, nullptr, 0));
    ASSERT_EQ(0, message_client_start(mc));
    ASSERT_TRUE(srv.accept_peer());
    EXPECT_EQ("", trl::test::peer_address(srv.peer()));
    ASSERT_TRUE(run_until([&] { return r.connected == 3; }));
}

// An address that someone else holds leaves the socket unbound, and the
// connection goes ahead.
TEST_F(MessageClientTest, AddressHeldElsewhereLeavesTheSocketUnbound) {
    const std::string abstract = std::string(1, '\0') + "trl-plat-held-" + std::to_string(getpid());
    const int holder = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, abstract.data(), abstract.size());
    ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr *>(&addr),
                      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + abstract.size())));
    ASSERT_EQ(0, message_client_set_local_address(mc, abstract.data(), abstract.size()));
    trl::test::UnixTestServer srv(server_path);
    ASSERT_TRUE(srv.listen_now());
    connect_to(srv, r);
    EXPECT_EQ("", trl::test::peer_address(srv.peer()));
    close(holder);
}

}  // namespace
