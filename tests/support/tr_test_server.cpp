// The test server: one thread polls the listening socket, the accepted
// connection and a wake pipe; it reads whole messages (header, then the
// announced rest) and records them. Callers send on their own thread, one
// message at a time; control requests run on the server thread.
#include "support/tr_test_server.h"

#include "support/frame.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace trl::test {
namespace {

// Lets a test thread control a socket server whose descriptors belong to the loop in run(). A
// caller posts one of these codes through command(), which wakes the loop and blocks until the
// loop has carried it out. Incoming data goes from run() through read_one() into messages_ and
// bound_, which callers read as copies under mu_. The senders encode a payload, frame it and end
// in send_raw(), which writes on the caller's own thread. Where both locks are needed, write_mu_
// is taken before mu_; the opposite order could deadlock.
enum Command { kNone = 0, kListen = 1, kStopListening = 2, kCloseConnection = 3 };

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed peer
// into a false return instead of a SIGPIPE that would end the test process.
bool write_all(int fd, const uint8_t *p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Blocks until n bytes are in. MSG_WAITALL can still return short after a signal, hence the loop;
// end of stream gives false even when part of the data has arrived.
bool read_all(int fd, uint8_t *p, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, MSG_WAITALL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

TestServer::TestServer(bool listen_now) : dir_("trl-test-", TempDir::kBecomeTmpdir) {
    if (!dir_.ok()) std::abort();
    if (::mkdir(dir_.file("tr").c_str(), 0700) != 0) std::abort();
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
    // The directory and the pipe must exist before the thread starts, and the thread must run
    // before listen(), which waits for it to answer.
    thread_ = std::thread([this] { run(); });
    if (listen_now && !listen()) std::abort();
}

TestServer::~TestServer() {
    {
        std::lock_guard<std::mutex> lk(mu_);
        quit_ = true;
    }
    wake();
    thread_.join();
    // After the join no other thread of the server uses the descriptors, so they are closed
    // without the locks.
    if (conn_fd_ >= 0) ::close(conn_fd_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void TestServer::wake() {
    char c = 1;
    ssize_t w = ::write(wake_[1], &c, 1);
    (void)w;  // a full pipe already wakes the thread
}

// Must not be called on the server thread, for instance from the message hook: it would wait for a
// loop that is itself waiting here. The first wait keeps a second caller from overwriting a
// command still pending.
void TestServer::command(int code) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [this] { return pending_command_ == kNone; });
    pending_command_ = code;
    // A count rather than a flag, so a caller that wakes late still sees its command as done: with
    // 4 done the target is 5, and a count already at 6 satisfies it too.
    uint64_t target = commands_done_ + 1;
    wake();
    cv_.wait(lk, [&] { return commands_done_ >= target; });
}

bool TestServer::listen() {
    command(kListen);
    std::lock_guard<std::mutex> lk(mu_);
    return command_result_;
}

void TestServer::stop_listening() { command(kStopListening); }

bool TestServer::restart() {
    // The stop is needed because kListen leaves a socket that is already listening as it is.
    stop_listening();
    return listen();
}

void TestServer::close_connection() { command(kCloseConnection); }

bool TestServer::connected() const {
    // Stays true after the library closes its end, until the server thread has read the end of
    // stream.
    std::lock_guard<std::mutex> lk(mu_);
    return conn_fd_ >= 0;
}

int TestServer::connections() const {
    std::lock_guard<std::mutex> lk(mu_);
    return connections_;
}

std::vector<ReceivedMessage> TestServer::messages() const {
    std::lock_guard<std::mutex> lk(mu_);
    return messages_;
}

std::size_t TestServer::message_count() const {
    std::lock_guard<std::mutex> lk(mu_);
    return messages_.size();
}

void TestServer::clear_messages() {
    std::lock_guard<std::mutex> lk(mu_);
    messages_.clear();
}

std::set<std::string> TestServer::bound_names() const {
    std::lock_guard<std::mutex> lk(mu_);
    return bound_;
}

void TestServer::set_on_message(std::function<void(const ReceivedMessage &)> fn) {
    std::lock_guard<std::mutex> lk(mu_);
    // A message being handled may still run the previous hook, since read_one() copies it before
    // calling it.
    on_message_ = std::move(fn);
}

bool TestServer::wait_for(const std::function<bool()> &pred, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The predicate runs without mu_ held, so it may call messages() or connected(), which lock
    // it. It is tested before the deadline, so even a zero timeout tests it once.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::unique_lock<std::mutex> lk(mu_);
        // The short wait rechecks conditions that change without a notify on cv_, such as state in
        // the library.
        cv_.wait_for(lk, std::chrono::milliseconds(5));
    }
    return true;
}

// ---- Sending ----------------------------------------------------------------

std::vector<uint8_t> TestServer::frame(uint16_t type, const std::vector<uint8_t> &payload, uint32_t word0,
                                       uint32_t word1) {
    uint32_t seq;
    {
        std::lock_guard<std::mutex> lk(mu_);
        seq = next_seq(seq_);
    }
    // The qualification is needed because the member of the same name hides the free function.
    return test::frame(type, payload, seq, word0, word1);
}

bool TestServer::send_raw(const std::vector<uint8_t> &bytes) {
    // Held for the whole write so that two messages cannot interleave. mu_ is released before
    // writing, so a send that blocks does not stop the server thread from recording messages.
    std::lock_guard<std::mutex> wl(write_mu_);
    int fd;
    {
        std::lock_guard<std::mutex> lk(mu_);
        fd = conn_fd_;
    }
    // The server thread closes the connection only while holding write_mu_,
    // so fd stays ours for the write.
    if (fd < 0) return false;
    return write_all(fd, bytes.data(), bytes.size());
}

bool TestServer::send_message(uint16_t type, const std::vector<uint8_t> &payload, uint32_t word0, uint32_t word1) {
    return send_raw(frame(type, payload, word0, word1));
}

std::vector<uint8_t> TestServer::encode_time_range(const std::string &name, trl_mibtime start, trl_mibtime end) {
    tr_time_range_msg msg{};
    // The struct starts zeroed and the last byte is never written, so a name that is too long is
    // cut but still terminated.
    std::strncpy(msg.name, name.c_str(), sizeof msg.name - 1);
    msg.start = start;
    msg.end = end;
    std::vector<uint8_t> out(TR_TIME_RANGE_LEN);
    uint8_t *cursor = out.data();
    uint16_t room = TR_TIME_RANGE_LEN;
    if (tr_encode_time_range(&cursor, &room, &msg) != TR_TIME_RANGE_LEN) std::abort();
    return out;
}

std::vector<uint8_t> TestServer::encode_periods(const std::string &name, const std::vector<trl_period> &periods) {
    // Works on a copy because the encoder takes a linked list. Three periods become 0 to 1 to 2 to
    // null; the links point into the vector, which must not grow after this.
    std::vector<trl_period> list(periods);
    for (std::size_t i = 0; i + 1 < list.size(); ++i) list[i].next = &list[i + 1];
    if (!list.empty()) list.back().next = nullptr;
    trl_time_range tr{};
    std::strncpy(tr.name, name.c_str(), sizeof tr.name - 1);
    tr.periods = list.empty() ? nullptr : list.data();
    tr.period_count = static_cast<int32_t>(list.size());
    // Starts with the largest payload a message can hold and is cut to the encoded length below.
    std::vector<uint8_t> out(TR_MSG_MAX_LEN - TR_MSG_HEADER_LEN);
    uint8_t *cursor = out.data();
    auto room = static_cast<uint16_t>(out.size());
    int32_t n = tr_encode_tr_periods(&cursor, &room, &tr);
    if (n < 0) std::abort();
    out.resize(static_cast<std::size_t>(n));
    return out;
}

bool TestServer::send_time_range(uint16_t type, const std::string &name, trl_mibtime start, trl_mibtime end) {
    return send_message(type, encode_time_range(name, start, end));
}

bool TestServer::send_time_range_update(const std::string &name, trl_mibtime start, trl_mibtime end) {
    return send_time_range(TR_MSG_TIME_RANGE_UPDATE, name, start, end);
}

bool TestServer::send_time_range_delete(const std::string &name) {
    return send_time_range(TR_MSG_TIME_RANGE_DEL, name, trl_mibtime{}, trl_mibtime{});
}

bool TestServer::send_periods(uint16_t type, const std::string &name, const std::vector<trl_period> &periods) {
    return send_message(type, encode_periods(name, periods));
}

bool TestServer::send_period_update(const std::string &name, const std::vector<trl_period> &periods) {
    return send_periods(TR_MSG_PERIOD_UPDATE, name, periods);
}

bool TestServer::send_period_delete(const std::string &name, const std::vector<trl_period> &periods) {
    return send_periods(TR_MSG_PERIOD_DEL, name, periods);
}

bool TestServer::send_lib_debug(uint32_t debug_type, uint32_t op) {
    tr_lib_debug_msg msg{};
    msg.debug_type = debug_type;
    msg.op = op;
    std::vector<uint8_t> out(TR_LIB_DEBUG_LEN);
    uint8_t *cursor = out.data();
    uint16_t room = TR_LIB_DEBUG_LEN;
    if (tr_encode_lib_debug(&cursor, &room, &msg) != TR_LIB_DEBUG_LEN) std::abort();
    return send_message(TR_MSG_LIB_DEBUG, out);
}

bool TestServer::send_lib_show(uint32_t show_type) {
    tr_lib_show_msg msg{};
    msg.show_type = show_type;
    std::vector<uint8_t> out(TR_LIB_SHOW_LEN);
    uint8_t *cursor = out.data();
    uint16_t room = TR_LIB_SHOW_LEN;
    if (tr_encode_lib_show(&cursor, &room, &msg) != TR_LIB_SHOW_LEN) std::abort();
    return send_message(TR_MSG_LIB_SHOW, out);
}

// ---- Server thread ----------------------------------------------------------

void TestServer::drop_connection_locked() {
    // The caller holds write_mu_ and mu_: the first keeps a sender from writing to a closed or
    // reused descriptor, the second guards conn_fd_.
    if (conn_fd_ < 0) return;
    ::shutdown(conn_fd_, SHUT_RDWR);
    ::close(conn_fd_);
    conn_fd_ = -1;
}

void TestServer::accept_one() {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard<std::mutex> wl(write_mu_);
    std::lock_guard<std::mutex> lk(mu_);
    // One client at a time: a new connection replaces the old one.
    drop_connection_locked();
    conn_fd_ = fd;
    ++connections_;
    // Bindings belong to a connection and start afresh, while messages_ is kept; the connection
    // number in each message tells them apart.
    bound_.clear();
    cv_.notify_all();
}

bool TestServer::read_one(int fd) {
    ReceivedMessage m;
    m.raw.resize(TR_MSG_HEADER_LEN);
    if (!read_all(fd, m.raw.data(), TR_MSG_HEADER_LEN)) return false;
    m.header = read_frame_header(m.raw.data());
    // A length outside these bounds skips the payload, but the bare header is still recorded and
    // passed to the hook. A length equal to the header is valid and means an empty payload.
    bool framed = m.header.len >= TR_MSG_HEADER_LEN && m.header.len <= TR_MSG_MAX_LEN;
    if (framed && m.header.len > TR_MSG_HEADER_LEN) {
        m.raw.resize(m.header.len);
        if (!read_all(fd, m.raw.data() + TR_MSG_HEADER_LEN, m.header.len - TR_MSG_HEADER_LEN)) return false;
    }
    if (framed) {
        uint8_t *cursor = m.raw.data() + TR_MSG_HEADER_LEN;
        auto room = static_cast<uint16_t>(m.header.len - TR_MSG_HEADER_LEN);
        switch (m.header.type) {
        case TR_MSG_BIND_TIME_RANGE:
        case TR_MSG_UNBIND_TIME_RANGE:
            m.decoded = tr_decode_time_range(&cursor, &room, &m.time_range) >= 0;
            break;
        case TR_MSG_CLIENT_INFO:
            m.decoded = tr_decode_client_info(&cursor, &room, &m.client_info) >= 0;
            break;
        default:
            break;
        }
    }

    std::function<void(const ReceivedMessage &)> hook;
    {
        std::lock_guard<std::mutex> lk(mu_);
        m.connection = connections_;
        // A set holds each name once, so a single unbind removes a name that was bound twice.
        if (m.decoded && m.header.type == TR_MSG_BIND_TIME_RANGE) bound_.insert(m.time_range.name);
        if (m.decoded && m.header.type == TR_MSG_UNBIND_TIME_RANGE) bound_.erase(m.time_range.name);
        messages_.push_back(m);
        hook = on_message_;
        cv_.notify_all();
    }
    // Called without mu_, so the hook can use the accessors and senders, and on the local copy,
    // which clear_messages() cannot touch.
    if (hook) hook(m);
    return framed;  // after a bad length the stream cannot be followed
}

void TestServer::run() {
    for (;;) {
        pollfd fds[3];
        int n = 0;
        int lfd, cfd;
        {
            std::lock_guard<std::mutex> lk(mu_);
            lfd = listen_fd_;
            cfd = conn_fd_;
        }
        fds[n++] = {wake_[0], POLLIN, 0};
        // Slots depend on which descriptors are open: with both, the connection is 1 and the
        // listener 2; with the listener alone it is 1. A value of -1 means not polled.
        int li = -1, ci = -1;
        if (cfd >= 0) {
            ci = n;
            fds[n++] = {cfd, POLLIN, 0};
        }
        if (lfd >= 0) {
            li = n;
            fds[n++] = {lfd, POLLIN, 0};
        }
        if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            std::abort();
        }

        if (fds[0].revents != 0) {
            char buf[64];
            // Empties the non-blocking pipe before the state is read. Posters set the state before
            // writing their byte, so a later request leaves a new byte and is not lost.
            while (::read(wake_[0], buf, sizeof buf) > 0) {
            }
            std::lock_guard<std::mutex> wl(write_mu_);
            std::lock_guard<std::mutex> lk(mu_);
            if (quit_) return;
            if (pending_command_ != kNone) {
                switch (pending_command_) {
                case kListen: {
                    command_result_ = false;
                    if (listen_fd_ >= 0) {
                        command_result_ = true;
                        break;
                    }
                    // A socket file left at the path would make bind fail, so it is removed first.
                    std::string path = socket_path();
                    ::unlink(path.c_str());
                    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_un addr{};
                    addr.sun_family = AF_UNIX;
                    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
                    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
                        ::listen(fd, 8) == 0) {
                        listen_fd_ = fd;
                        command_result_ = true;
                    } else if (fd >= 0) {
                        ::close(fd);
                    }
                    break;
                }
                case kStopListening:
                    if (listen_fd_ >= 0) ::close(listen_fd_);
                    listen_fd_ = -1;
                    ::unlink(socket_path().c_str());
                    break;
                case kCloseConnection:
                    drop_connection_locked();
                    break;
                default:
                    break;
                }
                pending_command_ = kNone;
                ++commands_done_;
                // Wakes both the caller waiting for this command and any caller waiting to post
                // the next.
                cv_.notify_all();
            }
            continue;  // the descriptors may have changed
        }
        // Any event counts, not just POLLIN: after a hang-up or error, the failing read leads to
        // the drop below.
        if (ci >= 0 && fds[ci].revents != 0) {
            if (!read_one(cfd)) {
                std::lock_guard<std::mutex> wl(write_mu_);
                std::lock_guard<std::mutex> lk(mu_);
                if (conn_fd_ == cfd) drop_connection_locked();
                cv_.notify_all();
            }
        }
        // Accepting comes last because it closes the old connection, whose descriptor cfd is still
        // used above.
        if (li >= 0 && fds[li].revents != 0) accept_one();
    }
}

}  // namespace trl::test
