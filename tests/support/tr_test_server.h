// A small time-range server for tests and benchmarks: listens on
// $TMPDIR/tr/.trserv in a private temporary directory, records every message
// the library sends, and pushes whatever a test asks for, framed and encoded
// with the library's own exported codec.
#ifndef TRL_TESTS_SUPPORT_TR_TEST_SERVER_H
#define TRL_TESTS_SUPPORT_TR_TEST_SERVER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/mibtime_build.h"
#include "support/temp_dir.h"
#include "trl.h"
#include "trl/tr_protocol.h"

namespace trl::test {

// One message received from the library.
struct ReceivedMessage {
    tr_msg_header header{};
    std::vector<uint8_t> raw;            // header and payload, as received
    int connection = 0;                  // 1 for the first accepted connection, ...
    bool decoded = false;                // payload parsed for its type
    tr_time_range_msg time_range{};      // bind and unbind (types 0, 1)
    tr_client_info_msg client_info{};    // client info (type 2)
};

class TestServer {
public:
    // Makes a private directory (a TempDir standing as TMPDIR while the
    // server exists) with the subdirectory "tr" and starts the server thread; listening starts at once
    // unless `listen_now` is false.
    explicit TestServer(bool listen_now = true);
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    const std::string &dir() const { return dir_.path(); }
    std::string socket_path() const { return dir_.path() + TR_SERVER_SOCKET_SUFFIX; }

    // Listening socket: start, stop (the path is removed; an accepted
    // connection stays), or both in turn.
    bool listen();
    void stop_listening();
    bool restart();

    // Closes the accepted connection (the library sees the end of stream)
    // and returns once the server has let go of it.
    void close_connection();

    bool connected() const;
    int connections() const;  // accepted so far

    std::vector<ReceivedMessage> messages() const;
    std::size_t message_count() const;
    void clear_messages();
    // Names bound on the current connection: binds add, unbinds remove; a
    // new connection starts empty.
    std::set<std::string> bound_names() const;

    // Runs on the server thread for every message received, after recording.
    void set_on_message(std::function<void(const ReceivedMessage &)> fn);

    // Waits (without pumping any event loop) until `pred` holds.
    bool wait_for(const std::function<bool()> &pred, std::chrono::milliseconds timeout);

    // Senders: true when the whole message was written to the connection.
    bool send_message(uint16_t type, const std::vector<uint8_t> &payload, uint32_t word0 = 0, uint32_t word1 = 0);
    bool send_raw(const std::vector<uint8_t> &bytes);
    bool send_time_range(uint16_t type, const std::string &name, trl_mibtime start, trl_mibtime end);
    bool send_time_range_update(const std::string &name, trl_mibtime start, trl_mibtime end);
    bool send_time_range_delete(const std::string &name);
    bool send_periods(uint16_t type, const std::string &name, const std::vector<trl_period> &periods);
    bool send_period_update(const std::string &name, const std::vector<trl_period> &periods);
    bool send_period_delete(const std::string &name, const std::vector<trl_period> &periods);
    bool send_lib_debug(uint32_t debug_type, uint32_t op);
    bool send_lib_show(uint32_t show_type);

    // A framed message as bytes (header with the server's next sequence
    // number, then the payload), for tests that cut or alter it.
    std::vector<uint8_t> frame(uint16_t type, const std::vector<uint8_t> &payload, uint32_t word0 = 0,
                               uint32_t word1 = 0);
    static std::vector<uint8_t> encode_time_range(const std::string &name, trl_mibtime start, trl_mibtime end);
    static std::vector<uint8_t> encode_periods(const std::string &name, const std::vector<trl_period> &periods);

private:
    void run();
    void accept_one();
    bool read_one(int fd);
    void drop_connection_locked();
    void command(int code);
    void wake();

    TempDir dir_;
    int wake_[2] = {-1, -1};
    std::thread thread_;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    int listen_fd_ = -1;
    int conn_fd_ = -1;
    int connections_ = 0;
    bool quit_ = false;
    int pending_command_ = 0;
    uint64_t commands_done_ = 0;
    bool command_result_ = false;
    uint32_t seq_ = 0;
    std::vector<ReceivedMessage> messages_;
    std::set<std::string> bound_;
    std::function<void(const ReceivedMessage &)> on_message_;
    std::mutex write_mu_;  // one message at a time on the connection
};

}  // namespace trl::test

#endif  // TRL_TESTS_SUPPORT_TR_TEST_SERVER_H
