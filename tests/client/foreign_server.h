// A server process of another user at the server's path, for the tests of
// the library's peer check.
#ifndef TRL_TESTS_CLIENT_FOREIGN_SERVER_H
#define TRL_TESTS_CLIENT_FOREIGN_SERVER_H

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

namespace trl::test {

// An unused uid: no account needed.
inline constexpr uid_t kOtherUid = 64998;

// A server process that listens on `path` as another user, accepts one
// connection and reports through a pipe how many bytes it received on it
// before the library ended it.
class ForeignServer {
public:
    ~ForeignServer() { stop(); }

    bool start(const std::string &path, uid_t uid) {
        int ready[2], report[2];
        if (pipe(ready) != 0 || pipe(report) != 0) return false;
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) serve(path, uid, ready[1], report[1]);
        close(ready[1]);
        close(report[1]);
        report_fd_ = report[0];
        char ok = 0;
        const bool listening = read(ready[0], &ok, 1) == 1 && ok == 1;
        close(ready[0]);
        return listening;
    }
    // Bytes the server received, or -1 when it reported nothing.
    long received() {
        long n = -1;
        if (read(report_fd_, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) return -1;
        return n;
    }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (report_fd_ >= 0) close(report_fd_);
        report_fd_ = -1;
    }

private:
    // In the child: only plain system calls (the parent has threads). The
    // socket is bound while still root, in the root-only directory, and
    // listened on as the other user: that is whose credentials a peer sees.
    [[noreturn]] static void serve(const std::string &path, uid_t uid, int ready, int report) {
        char ok = 0;
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        unlink(path.c_str());
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
            syscall(SYS_setgroups, 0, nullptr) == 0 && syscall(SYS_setresgid, uid, uid, uid) == 0 &&
            syscall(SYS_setresuid, uid, uid, uid) == 0 && listen(fd, 8) == 0)
            ok = 1;
        if (write(ready, &ok, 1) != 1 || ok == 0) _exit(1);
        int conn = accept(fd, nullptr, nullptr);
        long total = 0;
        char buf[512];
        for (ssize_t n; conn >= 0 && (n = read(conn, buf, sizeof buf)) > 0;) total += n;
        if (write(report, &total, sizeof total) != static_cast<ssize_t>(sizeof total)) _exit(1);
        _exit(0);
    }

    pid_t pid_ = -1;
    int report_fd_ = -1;
};

}  // namespace trl::test

#endif  // TRL_TESTS_CLIENT_FOREIGN_SERVER_H
