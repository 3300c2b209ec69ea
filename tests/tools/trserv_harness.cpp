// Server process, control socket and raw protocol clients for the tests.
#include "trserv_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace trl::test {
namespace {

// The address of a local socket; false when the path does not fit.
bool unix_address(const std::string &path, sockaddr_un &addr) {
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    // The comparison is >= because the terminating zero must fit too: with the 108 bytes Linux
    // gives sun_path, a path of 107 characters passes and one of 108 is refused.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// `token` not empty: the socket is first bound to the library's abstract
// client address holding it.
int connect_unix(const std::string &path, const std::string &token = {}) {
    sockaddr_un addr;
    if (!unix_address(path, addr)) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (!token.empty()) {
        sockaddr_un own{};
        own.sun_family = AF_UNIX;
        const std::string text = std::string(TR_CLIENT_ADDR_PREFIX) + token;
        // Byte 0 of sun_path stays zero, which is what makes the address abstract: no file is
        // created, and the name goes away with the socket.
        std::memcpy(own.sun_path + 1, text.data(), text.size());
        // An abstract name ends where the length says, not at a zero byte. Passing sizeof own here
        // would make the padding zeros part of the name, and it would no longer match the prefix
        // plus token.
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
        // Binding has to come before the connect, so that the server finds this address when it
        // asks for its peer. It fails while another socket still holds the same token.
        if (bind(fd, reinterpret_cast<sockaddr *>(&own), len) != 0) {
            ::close(fd);
            return -1;
        }
    }
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A period payload: the name and count, then as many records as are present
// (the count may announce more); the records are read with the library's
// decoder.
void read_periods(uint8_t *p, uint16_t left, Message &m) {
    if (left < TR_PERIOD_HEAD_LEN) return;
    char name[TRL_NAME_SIZE];
    std::memcpy(name, p, TRL_NAME_SIZE);
    // The name comes off the wire and may fill the whole field, so the last byte is forced to zero
    // before it is used as a C string.
    name[TRL_NAME_SIZE - 1] = '\0';
    const uint8_t *n = p + TRL_NAME_SIZE;
    // The count is in network byte order: the bytes 00 00 01 02 give 258.
    uint32_t count = (static_cast<uint32_t>(n[0]) << 24) | (static_cast<uint32_t>(n[1]) << 16) |
                     (static_cast<uint32_t>(n[2]) << 8) | static_cast<uint32_t>(n[3]);
    uint8_t *cursor = p + TR_PERIOD_HEAD_LEN;
    uint16_t room = static_cast<uint16_t>(left - TR_PERIOD_HEAD_LEN);
    for (; count > 0; --count) {
        tr_period_msg record{};
        // A count larger than the data does no harm, because the loop ends at the first record
        // that cannot be decoded and keeps those before it.
        if (tr_decode_period(&cursor, &room, &record) < 0) break;
        std::memcpy(record.name, name, sizeof name);
        // The number of records still announced after this one: a count of 3 gives 2, 1, 0. If the
        // payload was cut short, the last record kept has a value above 0.
        record.following = count - 1;
        m.periods.push_back(record);
    }
}

}  // namespace

bool ServerProcess::start_reporting(const std::string &schedule) {
    // Written before the start because start() passes this path to the server, unless schedule_arg
    // names another.
    dir_.write("schedule", schedule);
    if (start()) return true;
    std::fprintf(stderr, "trserv did not start:\n%s", log().c_str());
    return false;
}

bool ServerProcess::start(const std::vector<std::string> &args) {
    const std::string logfile = dir_.path() + "/trserv.log";
    const std::string schedule = schedule_arg.empty() ? dir_.path() + "/schedule" : schedule_arg;
    std::vector<std::string> argv_s = {"trserv"};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    argv_s.push_back(schedule);
    std::vector<char *> argv;
    // These pointers lead into the strings of argv_s, so that vector must not change from here
    // until execv.
    for (auto &s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // Never outlives the test, and never holds the test runner's output
        // open, even when the test dies.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Opened before the chdir below, and in append mode, so restarts in the same directory add
        // to one log. The descriptor itself closes at exec, while the copies on 1 and 2 stay open.
        const int fd = open(logfile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        // From here on, a relative program or schedule path is resolved against workdir. The exit
        // codes 125, 126 and 127 tell a failed chdir, setrlimit and execv apart in last_status_.
        if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(125);
        if (nofile_limit > 0) {
            // Soft and hard limit are set alike, so a server without privileges cannot raise its
            // own limit again.
            const rlimit lim{static_cast<rlim_t>(nofile_limit), static_cast<rlim_t>(nofile_limit)};
            if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(126);
        }
        execv(program.empty() ? TRSERV_PATH : program.c_str(), argv.data());
        // Reached only when execv failed. _exit leaves out the exit handlers and stdio buffers
        // inherited from the test process, which would otherwise run or be flushed twice.
        _exit(127);
    }
    if (pid_ < 0) return false;
    // Up once it answers a request: the control socket takes connections
    // before the server has read and written its state files, so a
    // connection alone comes too early (a kill right after would land in the
    // middle of them).
    for (int i = 0; i < 500; ++i) {
        // While the socket is missing, control() returns a text without this prefix, so a refused
        // connection just leads to another try. The pauses alone add up to 5 seconds over 500
        // rounds.
        if (control("clients").rfind("ok: ", 0) == 0) return true;
        int status = 0;
        // A server that exits during startup is noticed here without using up the remaining tries.
        // This call also reaps it, so pid_ is cleared to keep stop() from signalling a number the
        // system may reuse.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            last_status_ = status;
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The process is still running at this point and pid_ still holds it, so stop() can end it.
    return false;
}

void ServerProcess::stop(int sig) {
    // The guard matters: kill() with -1 would signal every process the test may signal, and with 0
    // its own process group.
    if (pid_ <= 0) return;
    kill(pid_, sig);
    int status = 0;
    // Blocks until the process has ended, so sig has to be one that ends the server. The status is
    // kept in raw form, to be taken apart with WIFEXITED and the related macros.
    waitpid(pid_, &status, 0);
    last_status_ = status;
    pid_ = -1;
}

void ServerProcess::signal(int sig) const {
    if (pid_ > 0) kill(pid_, sig);
}

std::string ServerProcess::control(const std::string &line) const {
    const int fd = connect_unix(control_path());
    if (fd < 0) return "(no control socket)";
    const std::string request = line + "\n";
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The 5 seconds apply to each wait, not to the whole reply. When they run out, whatever
        // has arrived so far is returned.
        if (poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // The end of a reply is marked by the server closing the connection, so each command uses
        // a connection of its own.
        if (n <= 0) break;
        reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

std::string ServerProcess::log() const {
    std::ifstream in(dir_.path() + "/trserv.log");
    std::ostringstream s;
    // A log that cannot be opened yields an empty string.
    s << in.rdbuf();
    return s.str();
}

RawClient::~RawClient() { close(); }

bool RawClient::connect(const std::string &path) {
    // Closing first also drops buffered input, so half a frame from the old connection is not
    // taken for the start of the new one.
    close();
    fd_ = connect_unix(path);
    return fd_ >= 0;
}

bool RawClient::connect_with_token(const std::string &path, const std::string &token) {
    close();
    fd_ = connect_unix(path, token);
    return fd_ >= 0;
}

std::string random_token() {
    static std::random_device device;
    static const char digits[] = "0123456789abcdef";
    std::string token;
    // 16 divides the range of the device evenly, so each digit is equally likely; a value of 26,
    // for example, gives 10 and so 'a'.
    for (int i = 0; i < TR_CLIENT_TOKEN_HEX_LEN; ++i) token += digits[device() % 16];
    return token;
}

pid_t RawClient::connect_from_child(const std::string &path) {
    close();
    sockaddr_un addr;
    if (!unix_address(path, addr)) return -1;
    // Created before the fork, so that parent and child share one socket and the connection made
    // by the child is the parent's as well.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The kernel records the peer at connect: the child's credentials stay
    // with the socket, which the test goes on using.
    const pid_t child = fork();
    if (child == 0) _exit(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 ? 0 : 1);
    int status = 0;
    // The failed fork is tested first, since waitpid(-1) would wait for any child, the server
    // included. On success the child has been reaped, so the returned pid names a process that is
    // already gone.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ::close(fd);
        return -1;
    }
    fd_ = fd;
    return child;
}

void RawClient::close() {
    if (fd_ >= 0) ::close(fd_);
    // Setting -1 makes a second close() harmless, as when the destructor follows an explicit call.
    // seq_ is not reset here.
    fd_ = -1;
    in_.clear();
}

bool RawClient::send_bytes(const std::vector<uint8_t> &bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the server into a false return instead of a SIGPIPE that would kill the test.
        const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

bool RawClient::send_info(const std::string &name, uint32_t pid, uint32_t flags) {
    tr_client_info_msg info{};
    // Names that are too long are cut. The last byte stays zero from the initialisation, which
    // strncpy alone would not ensure.
    std::strncpy(info.name, name.c_str(), sizeof info.name - 1);
    info.pid = pid;
    info.flags = flags;
    std::vector<uint8_t> payload(TR_CLIENT_INFO_LEN);
    // The encoder gets a separate cursor and room to work on, and payload keeps its full fixed
    // length for frame().
    uint8_t *cursor = payload.data();
    uint16_t room = TR_CLIENT_INFO_LEN;
    tr_encode_client_info(&cursor, &room, &info);
    return send_bytes(frame(TR_MSG_CLIENT_INFO, payload, next_seq(seq_)));
}

std::vector<uint8_t> bind_message(const std::string &name, uint16_t type, uint32_t seq) {
    // Only the name is filled in; the other fields go out as zero.
    tr_time_range_msg msg{};
    std::strncpy(msg.name, name.c_str(), sizeof msg.name - 1);
    std::vector<uint8_t> payload(TR_TIME_RANGE_LEN);
    uint8_t *cursor = payload.data();
    uint16_t room = TR_TIME_RANGE_LEN;
    tr_encode_time_range(&cursor, &room, &msg);
    return frame(type, payload, seq);
}

bool RawClient::send_bind(const std::string &name, uint16_t type) {
    return send_bytes(bind_message(name, type, next_seq(seq_)));
}

bool RawClient::read(Message &m, int timeout_ms) {
    // Fixed once, so a server that sends a few bytes at a time cannot stretch the wait beyond
    // timeout_ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The buffer is looked at before any waiting, because one recv may have brought several
        // frames; those come out even with a timeout of 0.
        if (in_.size() >= TR_MSG_HEADER_LEN) {
            const tr_msg_header h = read_frame_header(in_.data());
            // h.len counts the header too. The lower bound keeps the subtraction below from
            // wrapping; a frame announcing less is never taken out, and the call ends by timeout
            // or close.
            if (h.len >= TR_MSG_HEADER_LEN && in_.size() >= h.len) {
                m = Message{};
                m.type = h.type;
                m.len = h.len;
                m.seq = h.seq;
                uint8_t *p = in_.data() + TR_MSG_HEADER_LEN;
                uint16_t left = static_cast<uint16_t>(h.len - TR_MSG_HEADER_LEN);
                switch (h.type) {
                case TR_MSG_TIME_RANGE_UPDATE:
                case TR_MSG_TIME_RANGE_DEL: {
                    tr_time_range_msg msg{};
                    // A payload that does not decode still yields a message, with type, len and
                    // seq set but name, start and end at their defaults.
                    if (tr_decode_time_range(&p, &left, &msg) >= 0) {
                        m.name = msg.name;
                        m.start = msg.start;
                        m.end = msg.end;
                    }
                    break;
                }
                case TR_MSG_PERIOD_UPDATE:
                case TR_MSG_PERIOD_DEL:
                    read_periods(p, left, m);
                    if (!m.periods.empty()) m.name = m.periods[0].name;
                    // This is the number of records actually decoded, not the count the server
                    // announced; that one can be worked out from the first record's following plus
                    // 1.
                    m.count = static_cast<uint32_t>(m.periods.size());
                    break;
                case TR_MSG_LIB_SHOW: {
                    tr_lib_show_msg msg{};
                    tr_decode_lib_show(&p, &left, &msg);
                    m.show_type = msg.show_type;
                    break;
                }
                case TR_MSG_LIB_DEBUG: {
                    tr_lib_debug_msg msg{};
                    tr_decode_lib_debug(&p, &left, &msg);
                    m.debug_type = msg.debug_type;
                    m.op = msg.op;
                    break;
                }
                default:
                    break;
                }
                // Removes just this frame; bytes of the next one stay for the following call.
                in_.erase(in_.begin(), in_.begin() + h.len);
                return true;
            }
        }
        const auto left_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left_ms <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left_ms)) <= 0) return false;
        uint8_t buf[8192];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        // Timeout, error and a closed connection all return false here; closed_by_server() is the
        // call that tells a close apart.
        if (n <= 0) return false;
        in_.insert(in_.end(), buf, buf + n);
    }
}

bool RawClient::closed_by_server(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left_ms <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left_ms)) <= 0) return false;
        uint8_t buf[65536];
        // Data still arriving is read and thrown away, as the close only shows once it is drained.
        // Messages received here are therefore lost to a later read().
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        // A reset counts as a close too: Linux reports it when the server closes a socket with
        // input it has not read.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        if (n < 0) return false;
    }
}

}  // namespace trl::test
