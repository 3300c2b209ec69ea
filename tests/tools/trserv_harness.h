// Test harness for the server: a real trserv process in a private temporary
// directory (a TempDir that stands as TMPDIR), its control socket, and raw protocol
// clients that speak the wire format through the library's codec.
#ifndef TRL_TESTS_TOOLS_TRSERV_HARNESS_H
#define TRL_TESTS_TOOLS_TRSERV_HARNESS_H

#include <sys/types.h>

#include <csignal>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/frame.h"
#include "support/mibtime_build.h"
#include "support/temp_dir.h"
#include "trl.h"
#include "trl/tr_protocol.h"

namespace trl::test {

class ServerProcess {
public:
    explicit ServerProcess(const TempDir &dir) : dir_(dir) {}
    ~ServerProcess() { stop(); }
    // Starts trserv on dir/schedule with `args` before the file; true once its
    // control socket answers (5 s at most).
    bool start(const std::vector<std::string> &args = {});
    // For the stress programs, which have no test runner: writes `schedule`
    // as dir/schedule and starts; a server that does not start is reported
    // on standard error with its log.
    bool start_reporting(const std::string &schedule);
    void stop(int sig = SIGTERM);
    void signal(int sig) const;
    pid_t pid() const { return pid_; }
    // Wait status of the last server process that ended (start that failed,
    // or stop); -1 before.
    int last_status() const { return last_status_; }
    // One control command; the whole answer.
    std::string control(const std::string &line) const;
    std::string log() const;
    std::string server_path() const { return dir_.path() + TR_SERVER_SOCKET_SUFFIX; }
    std::string control_path() const { return dir_.path() + TR_CONTROL_SOCKET_SUFFIX; }

    // Applied to the server process by the next start: the binary (empty:
    // the one of this build tree), its descriptor limit (0 leaves it),
    // variables added to its environment, where it runs and on what.
    std::string program;
    int nofile_limit = 0;
    // Its working directory (empty: the test's) and the schedule path as
    // given to it (empty: dir/schedule).
    std::string workdir;
    std::string schedule_arg;
    std::vector<std::pair<std::string, std::string>> env;

private:
    const TempDir &dir_;
    pid_t pid_ = -1;
    int last_status_ = -1;
};

// A message from the server, decoded.
struct Message {
    uint16_t type = 0;
    uint16_t len = 0;
    uint32_t seq = 0;
    std::string name;
    trl_mibtime start{};
    trl_mibtime end{};
    std::vector<tr_period_msg> periods;
    uint32_t count = 0;   // period count announced
    uint32_t show_type = 0;
    uint32_t debug_type = 0;
    uint32_t op = 0;
};

class RawClient {
public:
    RawClient() = default;
    ~RawClient();
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool connect(const std::string &path);
    // Connects from the abstract address "\0" TR_CLIENT_ADDR_PREFIX + `token`
    // (TR_CLIENT_TOKEN_HEX_LEN hex digits), as one start of the library does.
    bool connect_with_token(const std::string &path, const std::string &token);
    // Connects through a short-lived child process, so that the server sees
    // another peer process than the test's; returns that pid, or -1.
    pid_t connect_from_child(const std::string &path);
    void close();
    int fd() const { return fd_; }
    bool send_info(const std::string &name, uint32_t pid, uint32_t flags = 0);
    bool send_bind(const std::string &name, uint16_t type = TR_MSG_BIND_TIME_RANGE);
    bool send_bytes(const std::vector<uint8_t> &bytes);
    // Next whole message within timeout_ms; false on timeout or end of stream.
    bool read(Message &m, int timeout_ms = 2000);
    // True when the server closed the connection within timeout_ms (whatever
    // it still had queued is skipped).
    bool closed_by_server(int timeout_ms = 2000);

private:
    int fd_ = -1;
    uint32_t seq_ = 0;
    std::vector<uint8_t> in_;
};

// A fresh random token for connect_with_token.
std::string random_token();

// A whole bind (or unbind, by `type`) message for `name`.
std::vector<uint8_t> bind_message(const std::string &name, uint16_t type = TR_MSG_BIND_TIME_RANGE,
                                  uint32_t seq = 1);

}  // namespace trl::test

#endif  // TRL_TESTS_TOOLS_TRSERV_HARNESS_H
