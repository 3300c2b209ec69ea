// The server's sockets and poll loop: accepting, reading whole messages from
// each client, answering binds, writing through bounded per-client queues so
// that one slow client never holds up the others, and signals.
#include "trserv_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "control_protocol.h"
#include "trl/tr_protocol.h"
#include "trl_clock.h"
#include "trserv_diff.h"
#include "trserv_log.h"
#include "trserv_push.h"
#include "trserv_socket_dir.h"
#include "trserv_text.h"
#include "trserv_wire.h"

namespace trl::tools {
namespace {

int g_signal_pipe[2] = {-1, -1};

void on_signal(int sig) {
    const int saved = errno;
    const char c = sig == SIGHUP ? 'H' : 'T';
    (void)!write(g_signal_pipe[1], &c, 1);
    errno = saved;
}

bool install_signals(std::string &error) {
    if (pipe2(g_signal_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return true;
}

int open_spare() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

// Gives the descriptor held in `spare` back to the process for as long as
// the object lives, and holds one again afterwards: for work that opens files
// while clients may hold every other descriptor.
class LentSpare {
public:
    explicit LentSpare(int &spare) : spare_(spare) {
        if (spare_ >= 0) close(spare_);
        spare_ = -1;
    }
    ~LentSpare() { spare_ = open_spare(); }
    LentSpare(const LentSpare &) = delete;
    LentSpare &operator=(const LentSpare &) = delete;

private:
    int &spare_;
};

bool out_of_descriptors(int err) { return err == EMFILE || err == ENFILE; }

// Connections taken (accepted or shed) from one listening socket in a turn:
// whatever connects faster than that waits for later turns, so that processes
// connecting in a loop cannot keep the server from its clients and operators.
constexpr int kAcceptsPerTurn = 64;

bool all_digits(const std::string &s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

}  // namespace

Server::Server(ServerOptions options)
    : options_(std::move(options)), limits_(flow_limits(options_.queue_limit)), held_(options_.socket_dir) {
    server_path_ = options_.socket_dir + "/" TR_SERVER_SOCKET_NAME;
    control_path_ = options_.socket_dir + "/" TR_CONTROL_SOCKET_NAME;
}

Server::~Server() {
    for (auto &c : clients_) close(c->fd);
    for (auto &k : controls_) close(k->fd);
    if (spare_fd_ >= 0) close(spare_fd_);
    if (control_spare_fd_ >= 0) close(control_spare_fd_);
    if (reload_spare_fd_ >= 0) close(reload_spare_fd_);
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        unlink(server_path_.c_str());
    }
    if (control_fd_ >= 0) {
        close(control_fd_);
        unlink(control_path_.c_str());
    }
}

bool Server::start(std::string &error) {
    ScheduleError bad;
    if (!load_schedule_file(options_.schedule_path, schedule_, bad)) {
        error = bad.text();
        return false;
    }
    if (options_.socket_dir.size() > kMaxSocketDirLen) {
        error = "TMPDIR has " + std::to_string(options_.socket_dir.size() - 3) + " characters; clients find the " +
                "server only under a TMPDIR of at most " + std::to_string(kMaxSocketDirLen - 3);
        return false;
    }
    SocketAccess access;
    access.group = options_.socket_group;
    if (!prepare_socket_dir(options_.socket_dir, access, error)) return false;
    if (!install_signals(error)) return false;
    signal_fd_ = g_signal_pipe[0];
    // Who may connect is the directory's and the socket's mode (see
    // SocketAccess); the library checks that the server is its user's or root.
    listen_fd_ = listen_unix(server_path_, access.socket_mode(), error);
    if (listen_fd_ < 0) return false;
    // Control socket 0600, operators only: the owner (and root) may connect,
    // and accept_controls() also checks the peer's user id on every
    // connection.
    control_fd_ = listen_unix(control_path_, 0600, error);
    if (control_fd_ < 0) return false;
    spare_fd_ = open_spare();
    control_spare_fd_ = open_spare();
    reload_spare_fd_ = open_spare();
    if (spare_fd_ < 0 || control_spare_fd_ < 0 || reload_spare_fd_ < 0) {
        error = std::string("/dev/null: ") + std::strerror(errno);
        return false;
    }
    // Only once both sockets are ours (a second server must not touch the
    // first one's state): what the clients of an earlier server hold, then the schedule served
    // from now on: the earlier holdings stay on record only where the
    // schedule kept their content.
    std::string report;
    held_.load(report);
    log_line("state: %s", report.c_str());
    served_ = std::make_shared<const Schedule>(schedule_);
    if (!held_.serve(served_, {}, report)) log_line("cannot write state: %s", report.c_str());
    log_line("serving %s from %s on %s", counted(schedule_.ranges.size(), "time range").c_str(),
             options_.schedule_path.c_str(), server_path_.c_str());
    return true;
}

int Server::run() {
    std::vector<pollfd> fds;
    std::vector<Client *> polled_clients;
    std::vector<Control *> polled_controls;
    while (!stop_) {
        fds.clear();
        polled_clients.clear();
        polled_controls.clear();
        // Out of descriptors with no spare to shed connections: the
        // listening socket rests for a while instead of waking every turn.
        int timeout = -1;
        if (spare_fd_ < 0) spare_fd_ = open_spare();
        if (reload_spare_fd_ < 0) reload_spare_fd_ = open_spare();
        if (std::none_of(controls_.begin(), controls_.end(), [](const auto &k) { return k->on_spare; })) {
            control_waits_ = false;
            if (control_spare_fd_ < 0) control_spare_fd_ = open_spare();
        }
        const int64_t now = monotonic_ms();
        const bool listen_rests = now < listen_paused_until_ms_;
        if (listen_rests) timeout = static_cast<int>(listen_paused_until_ms_ - now);
        const int stall_timeout = drop_stalled(now);
        if (stall_timeout >= 0 && (timeout < 0 || stall_timeout < timeout)) timeout = stall_timeout;
        fds.push_back({signal_fd_, POLLIN, 0});
        fds.push_back({listen_rests ? -1 : listen_fd_, POLLIN, 0});
        fds.push_back({control_waits_ ? -1 : control_fd_, POLLIN, 0});
        for (auto &c : clients_) {
            // A paused client is not read; its hangup is still reported.
            short ev = c->paused ? 0 : POLLIN;
            if (!c->out.empty()) ev |= POLLOUT;
            fds.push_back({c->fd, ev, 0});
            polled_clients.push_back(c.get());
        }
        for (auto &k : controls_) {
            fds.push_back({k->fd, static_cast<short>(k->answered ? POLLOUT : POLLIN), 0});
            polled_controls.push_back(k.get());
        }
        if (poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            log_line("poll: %s", std::strerror(errno));
            return 1;
        }
        if (fds[0].revents) handle_signals();
        if (fds[1].revents & POLLIN) accept_clients();
        if (fds[2].revents & POLLIN) accept_controls();
        std::size_t i = 3;
        for (Client *c : polled_clients) {
            const short rev = fds[i++].revents;
            if (!c->open()) continue;
            if (c->paused && (rev & (POLLHUP | POLLERR))) {
                disconnected(*c);
                continue;
            }
            if (rev & (POLLIN | POLLHUP | POLLERR)) read_client(*c);
            if ((rev & POLLOUT) && c->open()) flush(*c);
            if (c->open()) resume(*c);
        }
        for (Control *k : polled_controls) {
            const short rev = fds[i++].revents;
            if (k->dead) continue;
            if (!k->answered && (rev & (POLLIN | POLLHUP | POLLERR))) read_control(*k);
            if (k->answered && (rev & (POLLOUT | POLLHUP | POLLERR))) flush_control(*k);
        }
        sweep();
        save_holdings();
    }
    log_line("stopping");
    return 0;
}

void Server::handle_signals() {
    char buf[64];
    ssize_t n;
    bool hup = false;
    while ((n = read(signal_fd_, buf, sizeof buf)) > 0) {
        for (ssize_t j = 0; j < n; ++j) {
            if (buf[j] == 'H') {
                hup = true;
            } else {
                stop_ = true;
            }
        }
    }
    // Signals that came together make one reload: it reads the file as it
    // is now, which is all that each of them asked for.
    if (hup && !stop_) {
        std::string report;
        reload("SIGHUP", report);
    }
}

Server::Shed Server::shed_connection(int listen_fd) {
    if (spare_fd_ < 0) return Shed::kNoSpare;
    close(spare_fd_);
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) close(fd);
    spare_fd_ = open_spare();
    return fd >= 0 ? Shed::kClosedOne : Shed::kNoneWaiting;
}

void Server::accept_clients() {
    for (int turn = 0; turn < kAcceptsPerTurn; ++turn) {
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return;
            if (!out_of_descriptors(err)) {
                log_line("accept: %s", std::strerror(err));
                return;
            }
            // A connection left in the backlog keeps the socket readable:
            // take it off and close it (the library retries every second),
            // or let the socket rest when no descriptor is spare.
            const Shed shed = shed_connection(listen_fd_);
            if (shed == Shed::kNoneWaiting) return;
            log_line("accept: %s: %s", std::strerror(err),
                     shed == Shed::kClosedOne ? "connection closed at once" : "not accepting for a second");
            if (shed == Shed::kClosedOne) continue;
            listen_paused_until_ms_ = monotonic_ms() + 1000;
            return;
        }
        auto c = std::make_unique<Client>();
        c->fd = fd;
        c->id = next_id_++;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) c->peer_pid = cred.pid;
        c->token = peer_token(fd);
        log_line("client #%llu connected (process %d)", static_cast<unsigned long long>(c->id),
                 static_cast<int>(c->peer_pid));
        clients_.push_back(std::move(c));
    }
}

void Server::accept_controls() {
    for (int turn = 0; turn < kAcceptsPerTurn; ++turn) {
        bool on_spare = false;
        int fd = accept4(control_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0 && out_of_descriptors(errno)) {
            // Clients hold every descriptor: the operator gets the one kept
            // for this, so that the server stays answerable. While it is
            // lent, further operators wait in the backlog (one command each
            // is soon answered) and the socket is not polled meanwhile.
            if (control_spare_fd_ < 0) {
                control_waits_ = true;
                return;
            }
            close(control_spare_fd_);
            control_spare_fd_ = -1;
            fd = accept4(control_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            on_spare = fd >= 0;
            if (fd < 0) control_spare_fd_ = open_spare();
        }
        if (fd < 0) return;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
            log_line("control connection of user %d refused", static_cast<int>(cred.uid));
            const std::string refused = std::string(control::kErrorHead) + "permission denied\n";
            (void)!send(fd, refused.data(), refused.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            close(fd);
            continue;
        }
        auto k = std::make_unique<Control>();
        k->fd = fd;
        k->on_spare = on_spare;
        controls_.push_back(std::move(k));
    }
}

// The pid shown is the kernel's; a claimed one that differs is shown too.
std::string Server::describe(const Client &c) const {
    std::string text = "#" + std::to_string(c.id);
    if (!c.have_info) return text + " (process " + std::to_string(c.peer_pid) + ")";
    text += " " + escaped(c.name) + " (pid " + std::to_string(c.peer_pid);
    if (c.pid != static_cast<uint32_t>(c.peer_pid)) text += ", claims " + std::to_string(c.pid);
    return text + ")";
}

void Server::read_client(Client &c) {
    uint8_t buf[16384];
    const ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) {
        disconnected(c);
        return;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) drop(c, std::strerror(errno));
        return;
    }
    c.in.insert(c.in.end(), buf, buf + n);
    handle_input(c);
}

void Server::handle_input(Client &c) {
    std::size_t pos = 0;
    while (c.open() && !c.paused && c.in.size() - pos >= TR_MSG_HEADER_LEN) {
        uint8_t *cursor = c.in.data() + pos;
        uint16_t room = TR_MSG_HEADER_LEN;
        tr_msg_header header{};
        tr_decode_header(&cursor, &room, &header);
        if (header.len < TR_MSG_HEADER_LEN || header.len > TR_MSG_MAX_LEN) {
            drop(c, "bad message length " + std::to_string(header.len));
            break;
        }
        if (c.in.size() - pos < header.len) break;
        handle_message(c, header.type, c.in.data() + pos + TR_MSG_HEADER_LEN,
                       static_cast<uint16_t>(header.len - TR_MSG_HEADER_LEN));
        pos += header.len;
    }
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(std::min(pos, c.in.size())));
}

void Server::handle_message(Client &c, uint16_t type, uint8_t *payload, uint16_t len) {
    switch (type) {
    case TR_MSG_CLIENT_INFO: {
        tr_client_info_msg info;
        if (!read_client_info(payload, len, info)) {
            drop(c, "bad client-info payload of " + std::to_string(len) + " bytes");
            return;
        }
        c.have_info = true;
        c.name = info.name;
        c.pid = info.pid;
        c.flags = info.flags;
        if (c.vouched) held_.leave(c.key);
        c.key = client_key(c.peer_pid, c.pid, c.name, c.token);
        c.vouched = held_.claim(c.key);
        if (!c.vouched && c.key.valid()) {
            // One socket at a time can hold the token's address: an earlier
            // connection of the same key has been closed, though its end may
            // not have been read yet. It ends now, and this one takes over.
            for (auto &o : clients_) {
                if (o.get() == &c || !o->vouched || o->key.text() != c.key.text()) continue;
                disconnected(*o);
                held_.leave(o->key);
                o->vouched = false;
            }
            c.vouched = held_.claim(c.key);
        }
        if (client_may_log(c))
            log_line("client #%llu is %s (pid %u, flags %u)", static_cast<unsigned long long>(c.id),
                     escaped(c.name).c_str(), static_cast<unsigned>(c.pid), static_cast<unsigned>(c.flags));
        return;
    }
    case TR_MSG_BIND_TIME_RANGE:
    case TR_MSG_UNBIND_TIME_RANGE: {
        tr_time_range_msg msg;
        if (!read_time_range(payload, len, msg)) {
            drop(c, "bad bind payload of " + std::to_string(len) + " bytes");
            return;
        }
        const std::string name = msg.name;
        if (name.empty()) {
            drop(c, "bind without a name");
            return;
        }
        if (type == TR_MSG_BIND_TIME_RANGE) {
            bind_name(c, name);
        } else {
            unbind_name(c, name);
        }
        return;
    }
    default:
        drop(c, "unexpected message type " + std::to_string(type));
        return;
    }
}

// Answers a bind with the range as configured now. The delete in front makes
// the client's copy exactly the configured one even when it kept periods
// from an earlier server that served another file; for a name that is not
// configured it removes such a stale copy and nothing else. A client known to
// hold a copy (from its earlier connection, or from an earlier server) gets
// only the differences: a range that stayed the same never changes its
// answers during a reconnection or a restart.
void Server::bind_name(Client &c, const std::string &name) {
    if (!c.bound.contains(name) && c.bound.size() >= kMaxBindingsPerClient) {
        // Not answered until an unbind makes room (bind_refused()).
        c.refused.refuse(name);
        if (client_may_log(c))
            log_line("%s: bind refused, already %zu names bound", describe(c).c_str(), c.bound.size());
        return;
    }
    c.refused.forget(name);
    const bool first = c.bound.add(name);
    c.deferred.erase(name);   // the answer below brings the copy up to date
    const ScheduleRange *r = schedule_.find(name);
    ScheduleVersion saved;
    if (first && c.vouched && held_.holds(c.key, name, saved)) {
        const ScheduleRange *was = saved->find(name);
        if (client_may_log(c))
            log_line("%s binds %s again (holds its copy%s)", describe(c).c_str(), escaped(name).c_str(),
                     same_range(was, r) ? "" : ", changed since");
        MessagePlan plan;
        if (!plan_from_copy(plan, name, was, r)) log_line("cannot encode time range %s", escaped(name).c_str());
        queue_change(c, name, plan);
        return;
    }
    if (client_may_log(c))
        log_line("%s binds %s%s", describe(c).c_str(), escaped(name).c_str(), r ? "" : " (not configured)");
    MessagePlan plan;
    if (!plan_bind_answer(plan, name, r)) log_line("cannot encode time range %s", escaped(name).c_str());
    queue_change(c, name, plan);
}

// The client keeps its copy of an unbound name and would go on answering from
// it, however stale it gets: the delete makes the name answer "unknown".
void Server::unbind_name(Client &c, const std::string &name) {
    c.bound.remove(name);
    c.deferred.erase(name);
    c.refused.forget(name);
    if (client_may_log(c)) log_line("%s unbinds %s", describe(c).c_str(), escaped(name).c_str());
    MessagePlan plan;
    if (!plan_time_range_del(plan, name)) log_line("cannot encode time range %s", escaped(name).c_str());
    queue_change(c, name, plan);
    bind_refused(c);
}

bool Server::client_may_log(Client &c) {
    uint64_t left_out = 0;
    const bool may = c.log_budget.take(monotonic_ms(), left_out);
    say_left_out(c, left_out);
    return may;
}

void Server::say_left_out(const Client &c, uint64_t left_out) {
    if (left_out > 0) log_line("%s: %s left out", describe(c).c_str(), counted(left_out, "log line").c_str());
}

void Server::bind_refused(Client &c) {
    std::string name;
    while (c.open() && c.bound.size() < kMaxBindingsPerClient && c.refused.take(name)) bind_name(c, name);
}

void Server::drop(Client &c, std::string reason) {
    if (!c.open()) return;
    c.state = ClientState::kDropping;
    c.drop_reason = std::move(reason);
}

void Server::disconnected(Client &c) {
    if (c.open()) c.state = ClientState::kDisconnected;
}

void Server::queue_plan(Client &c, const MessagePlan &plan) {
    if (!c.open()) return;
    c.out.push(plan, c.seq, {}, monotonic_ms());
    queued(c);
}

void Server::queue_change(Client &c, const std::string &name, const MessagePlan &plan) {
    if (!c.open()) return;
    if (plan.empty()) {
        // Nothing changes: what the client held it still holds.
        delivered(c, name);
        return;
    }
    std::string error;
    if (c.vouched && !held_.release(c.key, name, error)) log_line("cannot write state: %s", error.c_str());
    c.out.push(plan, c.seq, name, monotonic_ms());
    queued(c);
}

void Server::delivered(Client &c, const std::string &name) {
    if (c.vouched && c.bound.contains(name) && !c.out.unsent(name) && !c.deferred.contains(name)) {
        held_.hold(c.key, name, served_);
    }
}

void Server::send_deferred(Client &c) {
    std::string name;
    ScheduleVersion was;
    while (c.open() && !c.paused && c.deferred.take(name, was)) {
        if (!c.bound.contains(name)) continue;
        MessagePlan plan;
        if (!plan_from_copy(plan, name, was->find(name), schedule_.find(name))) {
            log_line("cannot encode time range %s", escaped(name).c_str());
        }
        queue_change(c, name, plan);
    }
}

void Server::flush(Client &c) {
    std::vector<std::string> done;
    int err = 0;
    if (c.out.write_to(c.fd, monotonic_ms(), done, err) == OutputQueue::Write::kFailed) {
        drop(c, std::strerror(err));
        return;
    }
    for (const std::string &name : done) delivered(c, name);
    account(c);
}

// A queue holding unread output counts with the memory it holds (its
// capacity), which is what the bound on all queues is for; an empty one
// counts nothing.
void Server::account(Client &c) {
    const std::size_t now = c.out.memory();
    queued_total_ = queued_total_ - c.counted + now;
    c.counted = now;
}

void Server::pace(Client &c) {
    const std::size_t unsent = c.out.pending();
    if (!c.paused && unsent >= limits_.high_water) {
        c.paused = true;
        if (!c.said_slow) {
            c.said_slow = true;
            log_line("%s reads slowly: its requests wait while %zu bytes or more are unread", describe(c).c_str(),
                     limits_.high_water);
        }
    } else if (c.paused && unsent < limits_.low_water) {
        c.paused = false;
    }
}

void Server::resume(Client &c) {
    pace(c);
    if (!c.paused) send_deferred(c);
    if (!c.paused) handle_input(c);
}

void Server::queued(Client &c) {
    if (!c.open()) return;
    flush(c);
    if (c.open() && c.out.pending() > limits_.hard_limit) {
        drop(c, "output queue over " + std::to_string(limits_.hard_limit) + " bytes (client not reading)");
    }
    if (c.open()) pace(c);
    enforce_queue_total();
}

int Server::drop_stalled(int64_t now) {
    int64_t next = -1;
    for (auto &cp : clients_) {
        Client &c = *cp;
        // Paused: it was at high water and has not read enough since.
        if (!c.open() || !c.paused) continue;
        // A long turn of the server's own (a burst of reloads) is not the
        // client's: it is dropped only if its socket takes nothing now.
        if (c.out.stalled(limits_.stall_ms, now)) {
            flush(c);
            // What this wrote may be all it had: nothing would wake the poll
            // for it then, so what waited goes on now.
            if (c.open()) resume(c);
            if (!c.open() || !c.paused) continue;
        }
        if (c.out.stalled(limits_.stall_ms, now)) {
            drop(c, "output queue of " + std::to_string(c.out.pending()) + " bytes not read for " +
                        std::to_string(limits_.stall_ms / 1000) + " s");
            continue;
        }
        const int64_t wait = c.out.idle_since() + limits_.stall_ms + 1 - now;
        if (next < 0 || wait < next) next = wait;
    }
    // Dropped ones are closed by the sweep at the end of this turn; wake at once.
    if (std::any_of(clients_.begin(), clients_.end(), [](const auto &c) { return !c->open(); })) return 0;
    return next < 0 ? -1 : static_cast<int>(std::min<int64_t>(next, 60000));
}

void Server::enforce_queue_total() {
    while (queued_total_ > options_.queue_total) {
        Client *largest = nullptr;
        for (auto &cp : clients_) {
            if (cp->counted > 0 && (largest == nullptr || cp->counted > largest->counted)) largest = cp.get();
        }
        if (largest == nullptr) return;
        drop(*largest, "output queue holding " + std::to_string(largest->counted) +
                           " bytes is the longest while all queues hold over " +
                           std::to_string(options_.queue_total) + " bytes together (client not reading)");
        // Its memory goes now, not at the end of the turn.
        largest->out.clear();
        account(*largest);
    }
}

void Server::sweep() {
    for (auto it = clients_.begin(); it != clients_.end();) {
        Client &c = **it;
        if (c.open()) {
            ++it;
            continue;
        }
        say_left_out(c, c.log_budget.take_left_out());
        if (c.state == ClientState::kDisconnected) {
            log_line("%s disconnected", describe(c).c_str());
        } else {
            log_line("dropped %s: %s", describe(c).c_str(), c.drop_reason.c_str());
        }
        close(c.fd);
        if (c.vouched) held_.leave(c.key);
        queued_total_ -= c.counted;
        it = clients_.erase(it);
    }
    for (auto it = controls_.begin(); it != controls_.end();) {
        if ((*it)->dead) {
            close((*it)->fd);
            it = controls_.erase(it);
        } else {
            ++it;
        }
    }
}

void Server::read_control(Control &k) {
    char buf[1024];
    const ssize_t n = recv(k.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) k.dead = true;
        return;
    }
    k.in.append(buf, static_cast<std::size_t>(n));
    const std::size_t nl = k.in.find('\n');
    if (nl == std::string::npos) {
        if (k.in.size() > control::kMaxRequest) {
            k.out = std::string(control::kErrorHead) + "command line too long\n";
            k.answered = true;
            flush_control(k);
        }
        return;
    }
    std::string line = k.in.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    k.out = control_command(line);
    k.answered = true;
    flush_control(k);
}

void Server::flush_control(Control &k) {
    while (k.out_off < k.out.size()) {
        const ssize_t n = send(k.fd, k.out.data() + k.out_off, k.out.size() - k.out_off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            k.out_off += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else if (!(n < 0 && errno == EINTR)) {
            break;
        }
    }
    k.dead = true;   // one command per connection: answered, then closed
}

std::vector<Server::Client *> Server::find_clients(const std::string &who) {
    std::vector<Client *> found;
    if (all_digits(who)) {
        for (auto &c : clients_) {
            if (c->peer_pid > 0 && std::to_string(c->peer_pid) == who) found.push_back(c.get());
        }
        if (!found.empty()) return found;
    }
    for (auto &c : clients_) {
        if (c->have_info && c->name == who) found.push_back(c.get());
    }
    return found;
}

bool Server::reload(const char *origin, std::string &report) {
    const LentSpare lent(reload_spare_fd_);   // the schedule and the state files
    Schedule fresh;
    ScheduleError bad;
    if (!load_schedule_file(options_.schedule_path, fresh, bad)) {
        report = bad.text() + " (the old schedule stays in force)";
        log_line("reload (%s) failed: %s", origin, report.c_str());
        return false;
    }
    const std::vector<RangeChange> changes = diff_schedules(schedule_, fresh);
    const ScheduleVersion before = served_;
    schedule_ = std::move(fresh);
    served_ = std::make_shared<const Schedule>(schedule_);
    // On record before anything is pushed: the new schedule, without the
    // copies it changes; they go on record again once pushed.
    std::vector<std::string> changed;
    for (const RangeChange &ch : changes) changed.push_back(ch.name);
    std::string error;
    if (!held_.serve(served_, changed, error)) log_line("cannot write state: %s", error.c_str());
    std::size_t pushes = 0;
    std::string names;
    for (const RangeChange &ch : changes) {
        names += (names.empty() ? "" : " ") + ch.name;
        // One plan per change, the same bytes for every client bound to it.
        MessagePlan plan;
        if (!plan_change(plan, ch, schedule_)) log_line("cannot encode time range %s", ch.name.c_str());
        for (auto &cp : clients_) {
            Client &c = *cp;
            if (!c.open() || !c.bound.contains(ch.name)) continue;
            ++pushes;
            // Behind its reading: the change waits, and later reloads of the
            // range join it.
            if (c.paused || c.out.pending() >= limits_.high_water || c.deferred.contains(ch.name)) {
                c.deferred.add(ch.name, before);
                continue;
            }
            queue_change(c, ch.name, plan);
        }
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "reloaded %s: %s, %zu changed, %s", options_.schedule_path.c_str(),
                  counted(schedule_.ranges.size(), "time range").c_str(), changes.size(),
                  counted(pushes, "client update").c_str());
    report = buf;
    if (!names.empty()) report += " (changed: " + names + ")";
    log_line("reload (%s): %s", origin, report.c_str());
    return true;
}

void Server::save_holdings() {
    std::string error;
    if (!held_.sync(monotonic_ms(), error)) log_line("cannot write state: %s", error.c_str());
}

}  // namespace trl::tools
