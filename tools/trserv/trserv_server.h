// The time-range server: one poll loop serving library clients on the server
// socket and operators on the control socket, with the schedule it serves and
// each client's announced identity and bindings.
#ifndef TRL_TOOLS_TRSERV_SERVER_H
#define TRL_TOOLS_TRSERV_SERVER_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "schedule.h"
#include "tool_socket_dir.h"
#include "trserv_client.h"
#include "trserv_control.h"
#include "trserv_held.h"
#include "trserv_output.h"
#include "trserv_state.h"
#include "trserv_wire.h"

namespace trl::tools {

struct ServerOptions {
    std::string schedule_path;
    std::string socket_dir;   // TMPDIR + "/tr"
    // Bytes a client may leave unread before it is dropped at once. The
    // default holds the largest burst a reload can push (500 ranges, each
    // with a window and two full period messages) with room to spare. Well
    // before it, at high water (see flow_limits()), the server stops reading
    // the client's requests until it has read most of its output.
    std::size_t queue_limit = 4u << 20;
    // Bytes the queues of all clients together may hold while they have
    // unread output; past it the client with the longest queue is dropped,
    // so that clients that never read cannot take the server's memory
    // between them.
    std::size_t queue_total = 64u << 20;
    // --group: only this group's members may connect; every user by default.
    gid_t socket_group = static_cast<gid_t>(-1);
};

// Names one client may hold bound at a time; a bind past it is refused. Far
// above what an application needs (the library's table has 500 slots) and
// low enough that one client cannot make itself costly.
constexpr std::size_t kMaxBindingsPerClient = 4096;
// Longest socket directory ($TMPDIR + "/tr") a client can reach.
constexpr std::size_t kMaxSocketDirLen = kMaxTmpdirLen + 3;

class Server {
public:
    explicit Server(ServerOptions options);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Loads the schedule and opens both sockets; false with a reason.
    bool start(std::string &error);
    // Serves until SIGTERM or SIGINT; returns the exit status.
    int run();

private:
    struct Control {
        int fd = -1;
        std::string in;
        std::string out;
        std::size_t out_off = 0;
        bool answered = false;
        bool dead = false;
        bool on_spare = false;   // holds the descriptor kept for the control socket
    };

    void accept_clients();
    void accept_controls();
    void read_client(Client &c);
    // Handles the whole requests read, while the client's output allows.
    void handle_input(Client &c);
    void handle_message(Client &c, uint16_t type, uint8_t *payload, uint16_t len);
    void bind_name(Client &c, const std::string &name);
    void unbind_name(Client &c, const std::string &name);
    // Whether a line that c's message causes may go to the log now; says
    // first how many were left out before, when there were.
    bool client_may_log(Client &c);
    // Logs that `left_out` of c's lines were left out, when any were.
    void say_left_out(const Client &c, uint64_t left_out);
    // Binds the names refused at the cap while the client is under it.
    void bind_refused(Client &c);
    // The first reason ends the client; later ones are not kept.
    static void drop(Client &c, std::string reason);
    static void disconnected(Client &c);
    // Queues `plan` for `c` with c's own sequence numbers (see queued()).
    void queue_plan(Client &c, const MessagePlan &plan);
    // Queues the whole change of the range `name` as one unit; the client's
    // copy of it comes off the record first.
    void queue_change(Client &c, const std::string &name, const MessagePlan &plan);
    // Everything queued about `name` has been written to c's socket.
    void delivered(Client &c, const std::string &name);
    // Pauses or resumes reading c's requests by its unsent output.
    void pace(Client &c);
    // Queues the deferred changes while c is not paused.
    void send_deferred(Client &c);
    // Drained enough: what waited (a reload's changes, then the requests
    // read meanwhile) goes on now.
    void resume(Client &c);
    // Drops the paused clients that took nothing for too long; the poll
    // timeout until the next such deadline (-1: none).
    int drop_stalled(int64_t now);
    void flush(Client &c);
    // Call after appending to c.out: writes what the socket takes now and
    // drops the client when the rest is over the bound.
    void queued(Client &c);
    // Brings queued_total_ up to date with c's queue.
    void account(Client &c);
    // Drops the longest queues while all of them together are over the bound.
    void enforce_queue_total();
    // Accepts one pending connection on `listen_fd` into a spare descriptor
    // and closes it again, so that a listening socket does not stay readable
    // while the server is out of descriptors.
    enum class Shed { kClosedOne, kNoneWaiting, kNoSpare };
    Shed shed_connection(int listen_fd);
    void sweep();
    void read_control(Control &k);
    void flush_control(Control &k);
    void handle_signals();
    // Writes what this turn added to the holdings record.
    void save_holdings();
    // The service manager's notices (trserv_status.cpp): the status line
    // ("serving N time ranges from FILE, M clients"), sent with READY=1 once
    // serving and after each reload, and alone at the end of a turn that
    // changed it.
    std::string status_text() const;
    void notify(const std::string &fields);
    void notify_ready();
    void notify_reloading();
    void tell_status();

    // Re-reads the file; pushes differences. The text says what happened.
    bool reload(const char *origin, std::string &report);
    // The answer to one control line: the commands read the server's state
    // through a view (trserv_control.h); a reload or a message to clients is
    // the server's to make.
    std::string control_command(const std::string &line);
    ControlView control_view() const { return {schedule_, options_.schedule_path, clients_}; }

    ServerOptions options_;
    FlowLimits limits_;
    Schedule schedule_;
    ScheduleVersion served_;   // schedule_ as the holdings record refers to it
    std::string server_path_;
    std::string control_path_;
    int listen_fd_ = -1;
    int control_fd_ = -1;
    int signal_fd_ = -1;   // read end of the signal pipe
    // Descriptors held open in reserve (on /dev/null) for when the process
    // is at its limit: one to accept and close a client connection, one to
    // give to an operator's control connection, one for a reload.
    int spare_fd_ = -1;
    int control_spare_fd_ = -1;
    int reload_spare_fd_ = -1;   // lent to a reload, which opens files
    int64_t listen_paused_until_ms_ = 0;   // no spare left: the listening socket rests
    bool control_waits_ = false;           // out of descriptors, control spare lent: not polled
    std::size_t queued_total_ = 0;         // memory of all queues with unread output
    bool stop_ = false;
    uint64_t next_id_ = 1;
    std::vector<std::unique_ptr<Client>> clients_;
    std::vector<std::unique_ptr<Control>> controls_;
    HeldCopies held_;
    std::string told_status_;      // the status line the manager has
    std::string reload_failure_;   // why the last reload failed; "" after a good one
    std::string notify_failure_;   // why the last notice was lost, logged once
};

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRSERV_SERVER_H
