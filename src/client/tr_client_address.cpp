// The client's own address: each start of the library in a process binds
// its socket to an abstract address holding a random token, so that a server
// can tell this start from an earlier one of the same process (an exec keeps
// the pid and the start time but not the table). Reconnections of one start
// keep the token; without random bytes the client connects unbound.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "client/tr_client_internal.h"
#include "trl/tr_protocol.h"
#include "zt_message_client.h"

namespace trl::detail {
namespace {

constexpr std::size_t kTokenBytes = TR_CLIENT_TOKEN_HEX_LEN / 2;
static_assert(TR_CLIENT_TOKEN_HEX_LEN % 2 == 0, "two hex digits per byte");
constexpr char kPrefix[] = TR_CLIENT_ADDR_PREFIX;
constexpr std::size_t kPrefixLen = sizeof kPrefix - 1;
// A leading NUL byte names the abstract namespace; no NUL at the end.
constexpr std::size_t kAddrLen = 1 + kPrefixLen + TR_CLIENT_TOKEN_HEX_LEN;

bool read_all(int fd, uint8_t *p, std::size_t n) {
    while (n > 0) {
        const ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// getrandom without waiting for the pool (an early daemon must not hang),
// else /dev/urandom.
bool random_bytes(uint8_t *p, std::size_t n) {
    std::size_t have = 0;
    while (have < n) {
        const ssize_t got = getrandom(p + have, n - have, GRND_NONBLOCK);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    if (have == n) return true;
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = read_all(fd, p, n);
    close(fd);
    return ok;
}

}  // namespace

void choose_client_address(struct message_client *mc) {
    uint8_t token[kTokenBytes];
    if (!random_bytes(token, sizeof token)) return;
    static constexpr char kHex[] = "0123456789abcdef";
    char addr[kAddrLen];
    addr[0] = '\0';
    std::memcpy(addr + 1, kPrefix, kPrefixLen);
    char *digits = addr + 1 + kPrefixLen;
    for (std::size_t i = 0; i < kTokenBytes; ++i) {
        digits[2 * i] = kHex[token[i] >> 4];
        digits[2 * i + 1] = kHex[token[i] & 0x0f];
    }
    message_client_set_local_address(mc, addr, sizeof addr);
}

}  // namespace trl::detail
