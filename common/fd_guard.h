// A descriptor closed when it goes out of scope.
#ifndef TRL_COMMON_FD_GUARD_H
#define TRL_COMMON_FD_GUARD_H

#include <unistd.h>

namespace trl::common {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

}  // namespace trl::common

#endif  // TRL_COMMON_FD_GUARD_H
