// Test helpers for the socket stand-ins: a small AF_UNIX stream server driven
// by the test itself (the private directory is support/temp_dir.h's).
#ifndef TRL_TESTS_PLATFORM_UNIX_TEST_SERVER_H
#define TRL_TESTS_PLATFORM_UNIX_TEST_SERVER_H

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace trl::test {

// The local address of the peer of `fd`, as its bytes of sun_path: "" for an
// unbound peer, "error" when getpeername fails.
inline std::string peer_address(int fd) {
    sockaddr_un addr{};
    socklen_t len = sizeof addr;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) return "error";
    const socklen_t base = offsetof(sockaddr_un, sun_path);
    return len <= base ? std::string() : std::string(addr.sun_path, len - base);
}

// Listens on `path`; accept() and the peer descriptor are the test's to use.
class UnixTestServer {
public:
    explicit UnixTestServer(std::string path) : path_(std::move(path)) {}
    ~UnixTestServer() {
        close_peer();
        close_listener();
    }

    bool listen_now() {
        unlink(path_.c_str());
        listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_fd_ < 0) return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        return bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
               listen(listen_fd_, 8) == 0;
    }
    // Accepts one pending connection, waiting at most timeout_ms.
    bool accept_peer(int timeout_ms = 2000) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1) return false;
        close_peer();
        peer_fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return peer_fd_ >= 0;
    }
    // True when the peer has closed its end (end of stream seen within timeout_ms).
    bool peer_sees_end(int timeout_ms = 2000) {
        pollfd p{peer_fd_, POLLIN, 0};
        char buf[256];
        while (poll(&p, 1, timeout_ms) == 1) {
            ssize_t n = recv(peer_fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0) return true;
            if (n < 0 && errno != EAGAIN && errno != EINTR) return true;
        }
        return false;
    }
    void close_peer() {
        if (peer_fd_ >= 0) close(peer_fd_);
        peer_fd_ = -1;
    }
    // Closes the listener and removes the socket file: the server is gone.
    void close_listener() {
        if (listen_fd_ >= 0) close(listen_fd_);
        listen_fd_ = -1;
        unlink(path_.c_str());
    }
    int peer() const { return peer_fd_; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
    int listen_fd_ = -1;
    int peer_fd_ = -1;
};

}  // namespace trl::test

#endif  // TRL_TESTS_PLATFORM_UNIX_TEST_SERVER_H
