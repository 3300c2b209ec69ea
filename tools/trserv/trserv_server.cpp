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

#include "trserv_diff.h"
#include "trserv_log.h"
#include "trserv_push.h"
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

// Listens on `path` with the given permissions. A socket file left by a
// server that is gone is replaced; a live one is not.
int listen_unix(const std::string &path, mode_t mode, std::string &error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        error = path + ": path too long for a local socket";
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path + ": exists and is not a socket";
            return -1;
        }
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        if (probe >= 0) close(probe);
        if (live) {
            error = path + ": another server is listening there";
            return -1;
        }
        unlink(path.c_str());
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    const mode_t old = umask(static_cast<mode_t>(~mode & 0777));
    const int rc = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    umask(old);
    if (rc != 0 || chmod(path.c_str(), mode) != 0 || listen(fd, 128) != 0) {
        error = path + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

bool all_digits(const std::string &s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// Message-local capture of a parser's record (the server is single-threaded).
template <typename Record>
struct Capture {
    static Record value;
    static int32_t callback(const tr_msg_header *, tr_client_handler *, void *record) {
        value = *static_cast<const Record *>(record);
        return 0;
    }
};
template <typename Record>
Record Capture<Record>::value;

}  // namespace

Server::Server(ServerOptions options) : options_(std::move(options)), held_(options_.socket_dir) {
    server_path_ = options_.socket_dir + "/.trserv";
    control_path_ = options_.socket_dir + "/.trctl";
}

Server::~Server() {
    for (auto &c : clients_) close(c->fd);
    for (auto &k : controls_) close(k->fd);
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
    if (mkdir(options_.socket_dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = options_.socket_dir + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (stat(options_.socket_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = options_.socket_dir + ": not a directory";
        return false;
    }
    if (!install_signals(error)) return false;
    signal_fd_ = g_signal_pipe[0];
    listen_fd_ = listen_unix(server_path_, 0666, error);
    if (listen_fd_ < 0) return false;
    // Operators only: the socket file is the owner's, and run() also checks
    // the peer's user id on every connection.
    control_fd_ = listen_unix(control_path_, 0600, error);
    if (control_fd_ < 0) return false;
    // Only once both sockets are ours (a second server must not touch the
    // first one's state): what the clients of an earlier server hold, then the schedule served
    // from now on: the earlier holdings stay on record only where the
    // schedule kept their content.
    std::string report;
    held_.load(report);
    log_line("state: %s", report.c_str());
    if (!held_.write_served(schedule_, report)) log_line("cannot write state: %s", report.c_str());
    write_holdings({});
    log_line("serving %zu time ranges from %s on %s", schedule_.ranges.size(),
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
        fds.push_back({signal_fd_, POLLIN, 0});
        fds.push_back({listen_fd_, POLLIN, 0});
        fds.push_back({control_fd_, POLLIN, 0});
        for (auto &c : clients_) {
            short ev = POLLIN;
            if (c->out.size() > c->out_off) ev |= POLLOUT;
            fds.push_back({c->fd, ev, 0});
            polled_clients.push_back(c.get());
        }
        for (auto &k : controls_) {
            fds.push_back({k->fd, static_cast<short>(k->answered ? POLLOUT : POLLIN), 0});
            polled_controls.push_back(k.get());
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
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
            if (!c->drop.empty()) continue;
            if (rev & (POLLIN | POLLHUP | POLLERR)) read_client(*c);
            if ((rev & POLLOUT) && c->drop.empty()) flush(*c);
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
    while ((n = read(signal_fd_, buf, sizeof buf)) > 0) {
        for (ssize_t j = 0; j < n; ++j) {
            if (buf[j] == 'H') {
                std::string report;
                reload("SIGHUP", report);
            } else {
                stop_ = true;
            }
        }
    }
}

void Server::accept_clients() {
    for (;;) {
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                log_line("accept: %s", std::strerror(errno));
            }
            return;
        }
        auto c = std::make_unique<Client>();
        c->fd = fd;
        c->id = next_id_++;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) c->peer_pid = cred.pid;
        log_line("client #%llu connected (process %d)", static_cast<unsigned long long>(c->id),
                 static_cast<int>(c->peer_pid));
        clients_.push_back(std::move(c));
    }
}

void Server::accept_controls() {
    for (;;) {
        const int fd = accept4(control_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
            log_line("control connection of user %d refused", static_cast<int>(cred.uid));
            static const char kRefused[] = "error: permission denied\n";
            (void)!send(fd, kRefused, sizeof kRefused - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            close(fd);
            continue;
        }
        auto k = std::make_unique<Control>();
        k->fd = fd;
        controls_.push_back(std::move(k));
    }
}

std::string Server::describe(const Client &c) const {
    char buf[96];
    if (c.have_info) {
        std::snprintf(buf, sizeof buf, "#%llu %s (pid %u)", static_cast<unsigned long long>(c.id),
                      c.name.c_str(), static_cast<unsigned>(c.pid));
    } else {
        std::snprintf(buf, sizeof buf, "#%llu (process %d)", static_cast<unsigned long long>(c.id),
                      static_cast<int>(c.peer_pid));
    }
    return buf;
}

void Server::read_client(Client &c) {
    uint8_t buf[16384];
    const ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) {
        c.drop = "disconnected";
        return;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.drop = std::strerror(errno);
        return;
    }
    c.in.insert(c.in.end(), buf, buf + n);
    std::size_t pos = 0;
    while (c.drop.empty() && c.in.size() - pos >= TR_MSG_HEADER_LEN) {
        uint8_t *cursor = c.in.data() + pos;
        uint16_t room = TR_MSG_HEADER_LEN;
        tr_msg_header header{};
        tr_decode_header(&cursor, &room, &header);
        if (header.len < TR_MSG_HEADER_LEN || header.len > TR_MSG_MAX_LEN) {
            c.drop = "bad message length " + std::to_string(header.len);
            break;
        }
        if (c.in.size() - pos < header.len) break;
        handle_message(c, header.type, c.in.data() + pos + TR_MSG_HEADER_LEN,
                       static_cast<uint16_t>(header.len - TR_MSG_HEADER_LEN), header.seq);
        pos += header.len;
    }
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(std::min(pos, c.in.size())));
}

void Server::handle_message(Client &c, uint16_t type, uint8_t *payload, uint16_t len, uint32_t seq) {
    tr_msg_header header{};
    header.type = type;
    header.len = static_cast<uint16_t>(len + TR_MSG_HEADER_LEN);
    header.seq = seq;
    uint8_t *cursor = payload;
    uint16_t room = len;
    switch (type) {
    case TR_MSG_CLIENT_INFO: {
        if (len != TR_CLIENT_INFO_LEN ||
            tr_parse_client_info(&cursor, &room, &header, nullptr, Capture<tr_client_info_msg>::callback) < 0) {
            c.drop = "bad client-info payload of " + std::to_string(len) + " bytes";
            return;
        }
        const tr_client_info_msg &info = Capture<tr_client_info_msg>::value;
        c.have_info = true;
        c.name = info.name;
        c.pid = info.pid;
        c.flags = info.flags;
        c.key = client_key(c.peer_pid, c.pid, c.name);
        held_.claim(c.id, c.key);
        holdings_changed_ = true;
        log_line("client #%llu is %s (pid %u, flags %u)", static_cast<unsigned long long>(c.id), c.name.c_str(),
                 static_cast<unsigned>(c.pid), static_cast<unsigned>(c.flags));
        return;
    }
    case TR_MSG_BIND_TIME_RANGE:
    case TR_MSG_UNBIND_TIME_RANGE: {
        if (len != TR_TIME_RANGE_LEN ||
            tr_parse_time_range(&cursor, &room, &header, nullptr, Capture<tr_time_range_msg>::callback) < 0) {
            c.drop = "bad bind payload of " + std::to_string(len) + " bytes";
            return;
        }
        const std::string name = Capture<tr_time_range_msg>::value.name;
        if (name.empty()) {
            c.drop = "bind without a name";
            return;
        }
        if (type == TR_MSG_BIND_TIME_RANGE) {
            bind_name(c, name);
        } else {
            unbind_name(c, name);
        }
        holdings_changed_ = true;
        return;
    }
    default:
        c.drop = "unexpected message type " + std::to_string(type);
        return;
    }
}

// Answers a bind with the range as configured now. The delete in front makes
// the client's copy exactly the configured one even when it kept periods
// from an earlier server that served another file; for a name that is not
// configured it removes such a stale copy and nothing else. A client known to
// hold what an earlier server served gets only the differences: a range that
// stayed the same never changes its answers during a restart.
void Server::bind_name(Client &c, const std::string &name) {
    const bool first = std::find(c.bound.begin(), c.bound.end(), name) == c.bound.end();
    if (first) c.bound.push_back(name);
    const ScheduleRange *r = schedule_.find(name);
    const ScheduleRange *saved = nullptr;
    if (first && held_.take(c.id, name, saved) && saved != nullptr && r != nullptr) {
        log_line("%s binds %s again (holds it from an earlier server%s)", describe(c).c_str(), name.c_str(),
                 same_range(saved, r) ? "" : ", changed since");
        if (!append_range_update(c.out, c.seq, *saved, *r)) log_line("cannot encode time range %s", name.c_str());
        queued(c);
        return;
    }
    log_line("%s binds %s%s", describe(c).c_str(), name.c_str(), r ? "" : " (not configured)");
    bool ok = append_time_range_del(c.out, c.seq, name);
    if (r != nullptr) ok = ok && append_whole_range(c, *r);
    if (!ok) log_line("cannot encode time range %s", name.c_str());
    queued(c);
}

// The client keeps its copy of an unbound name and would go on answering from
// it, however stale it gets: the delete makes the name answer "unknown".
void Server::unbind_name(Client &c, const std::string &name) {
    c.bound.erase(std::remove(c.bound.begin(), c.bound.end(), name), c.bound.end());
    const ScheduleRange *saved = nullptr;
    held_.take(c.id, name, saved);
    log_line("%s unbinds %s", describe(c).c_str(), name.c_str());
    if (!append_time_range_del(c.out, c.seq, name)) log_line("cannot encode time range %s", name.c_str());
    queued(c);
}

bool Server::append_whole_range(Client &c, const ScheduleRange &range) {
    return append_new_range(c.out, c.seq, range);
}

void Server::flush(Client &c) {
    while (c.out_off < c.out.size()) {
        const ssize_t n = send(c.fd, c.out.data() + c.out_off, c.out.size() - c.out_off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.out_off += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0 && errno == EINTR) continue;
        c.drop = n < 0 ? std::strerror(errno) : "write failed";
        return;
    }
    if (c.out_off == c.out.size()) {
        c.out.clear();
        c.out_off = 0;
    } else if (c.out_off >= 65536) {
        c.out.erase(c.out.begin(), c.out.begin() + static_cast<std::ptrdiff_t>(c.out_off));
        c.out_off = 0;
    }
}

void Server::queued(Client &c) {
    if (!c.drop.empty()) return;
    flush(c);
    if (c.drop.empty() && c.out.size() - c.out_off > options_.queue_limit) {
        c.drop = "output queue over " + std::to_string(options_.queue_limit) + " bytes (client not reading)";
    }
}

void Server::sweep() {
    for (auto it = clients_.begin(); it != clients_.end();) {
        Client &c = **it;
        if (c.drop.empty()) {
            ++it;
            continue;
        }
        if (c.drop == "disconnected") {
            log_line("%s disconnected", describe(c).c_str());
        } else {
            log_line("dropped %s: %s", describe(c).c_str(), c.drop.c_str());
        }
        close(c.fd);
        held_.forget(c.id);
        holdings_changed_ = true;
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
        if (k.in.size() > 4096) {
            k.out = "error: command line too long\n";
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
            if (c->have_info && std::to_string(c->pid) == who) found.push_back(c.get());
        }
        if (!found.empty()) return found;
    }
    for (auto &c : clients_) {
        if (c->have_info && c->name == who) found.push_back(c.get());
    }
    return found;
}

bool Server::reload(const char *origin, std::string &report) {
    Schedule fresh;
    ScheduleError bad;
    if (!load_schedule_file(options_.schedule_path, fresh, bad)) {
        report = bad.text() + " (the old schedule stays in force)";
        log_line("reload (%s) failed: %s", origin, report.c_str());
        return false;
    }
    const std::vector<RangeChange> changes = diff_schedules(schedule_, fresh);
    schedule_ = std::move(fresh);
    // On record before anything is pushed: the new schedule, without the
    // holdings it changes; they are written again once pushed.
    std::vector<std::string> changed;
    for (const RangeChange &ch : changes) changed.push_back(ch.name);
    std::string error;
    if (!held_.write_served(schedule_, error)) log_line("cannot write state: %s", error.c_str());
    write_holdings(changed);
    holdings_changed_ = true;
    std::size_t pushes = 0;
    std::string names;
    for (const RangeChange &ch : changes) {
        names += (names.empty() ? "" : " ") + ch.name;
        const ScheduleRange *r = schedule_.find(ch.name);
        for (auto &cp : clients_) {
            Client &c = *cp;
            if (!c.drop.empty() || std::find(c.bound.begin(), c.bound.end(), ch.name) == c.bound.end()) continue;
            bool ok = true;
            if (ch.kind == RangeChange::kRemoved) {
                ok = append_time_range_del(c.out, c.seq, ch.name);
            } else if (ch.kind == RangeChange::kAdded) {
                ok = append_whole_range(c, *r);
            } else {
                ok = append_changed_range(c.out, c.seq, ch, *r);
            }
            if (!ok) log_line("cannot encode time range %s", ch.name.c_str());
            queued(c);
            ++pushes;
        }
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "reloaded %s: %zu time ranges, %zu changed, %zu client updates",
                  options_.schedule_path.c_str(), schedule_.ranges.size(), changes.size(), pushes);
    report = buf;
    if (!names.empty()) report += " (changed: " + names + ")";
    log_line("reload (%s): %s", origin, report.c_str());
    return true;
}

void Server::save_holdings() {
    std::vector<uint64_t> unsent;
    for (auto &c : clients_) {
        if (c->out.size() > c->out_off) unsent.push_back(c->id);
    }
    if (!holdings_changed_ && unsent == unsent_) return;
    write_holdings({});
}

void Server::write_holdings(const std::vector<std::string> &skip) {
    std::vector<Holding> live;
    unsent_.clear();
    for (auto &c : clients_) {
        // Output still queued has not reached the client: none of its copies
        // is on record until it has.
        if (c->out.size() > c->out_off) {
            unsent_.push_back(c->id);
            continue;
        }
        if (!c->drop.empty() || !c->key.valid()) continue;
        Holding h;
        h.key = c->key;
        for (const std::string &n : c->bound) {
            if (std::find(skip.begin(), skip.end(), n) == skip.end()) h.names.push_back(n);
        }
        live.push_back(std::move(h));
    }
    std::string error;
    if (!held_.write_held(schedule_, live, error)) log_line("cannot write state: %s", error.c_str());
    holdings_changed_ = false;
}

}  // namespace trl::tools
