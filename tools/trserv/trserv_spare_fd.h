// Descriptors held open in reserve (on /dev/null) for when the process is
// at its descriptor limit.
#ifndef TRL_TOOLS_TRSERV_SPARE_FD_H
#define TRL_TOOLS_TRSERV_SPARE_FD_H

#include <fcntl.h>
#include <unistd.h>

namespace trl::tools {

inline int open_spare() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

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

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRSERV_SPARE_FD_H
