// The server's turns: starting, the poll loop that hands each ready socket
// to its reader or writer, signals, reloads, and the holdings record written
// after every turn.
#include "trserv_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "trl/tr_protocol.h"
#include "monotonic_clock.h"
#include "schedule_diff.h"
#include "trserv_log.h"
#include "trserv_push.h"
#include "trserv_socket_dir.h"
#include "trserv_spare_fd.h"
#include "trserv_text.h"

namespace trl::tools {

using common::monotonic_ms;

namespace {

// Reads and parses the schedule file for a reload. On failure `report` holds
// every bad line, as trserv --check lists them (the first with the note that
// nothing changed), then their count and the command that checks the file;
// `first` the first bad line alone.
bool load_for_reload(const std::string &path, Schedule &out, std::string &report, std::string &first) {
    constexpr const char *kKept = " (the old schedule stays in force)";
    std::string text;
    ScheduleError unread;
    if (!read_schedule_file(path, text, unread)) {
        first = unread.text();
        report = first + kKept;
        return false;
    }
    ScheduleErrors errors;
    if (check_schedule_text(text, path, out, errors)) return true;
    report.clear();
    first = errors.list.empty() ? std::string() : errors.list.front().text();
    for (const ScheduleError &e : errors.list) report += e.text() + (report.empty() ? kKept : "") + "\n";
    const std::size_t total = errors.list.size() + errors.more;
    report += path + ": " + counted(total, "error") +
              (errors.more > 0 ? ", the first " + std::to_string(errors.list.size()) + " shown" : "") +
              "; check the file with 'trserv --check " + path + "' before reloading";
    return false;
}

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
    // Both sockets listen now: a service manager may count trserv as started.
    notify_ready();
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
        tell_status();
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

bool Server::reload(const char *origin, std::string &report) {
    const LentSpare lent(reload_spare_fd_);   // the schedule and the state files
    notify_reloading();
    Schedule fresh;
    if (!load_for_reload(options_.schedule_path, fresh, report, reload_failure_)) {
        // A line each: the log's lines are bounded, the report is not.
        for (std::size_t at = 0; at < report.size();) {
            const std::size_t end = std::min(report.find('\n', at), report.size());
            log_line("reload (%s) failed: %s", origin, report.substr(at, end - at).c_str());
            at = end + 1;
        }
        notify_ready();   // the status names the first bad line
        return false;
    }
    reload_failure_.clear();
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
    // The names of each kind of change, for the report: added, removed, changed.
    std::string names[3];
    std::size_t counts[3] = {0, 0, 0};
    for (const RangeChange &ch : changes) {
        names[ch.kind] += (names[ch.kind].empty() ? "" : " ") + ch.name;
        ++counts[ch.kind];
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
    report = "reloaded " + options_.schedule_path + ": " + counted(schedule_.ranges.size(), "time range") + ", " +
             std::to_string(counts[0]) + " added, " + std::to_string(counts[1]) + " removed, " +
             std::to_string(counts[2]) + " changed, " + counted(pushes, "client update");
    static constexpr const char *kKinds[3] = {"added", "removed", "changed"};
    std::string listed;
    for (int k = 0; k < 3; ++k) {
        if (!names[k].empty()) listed += (listed.empty() ? "" : "; ") + std::string(kKinds[k]) + ": " + names[k];
    }
    if (!listed.empty()) report += " (" + listed + ")";
    log_line("reload (%s): %s", origin, report.c_str());
    notify_ready();
    return true;
}

void Server::save_holdings() {
    std::string error;
    if (!held_.sync(monotonic_ms(), error)) log_line("cannot write state: %s", error.c_str());
}

}  // namespace trl::tools
