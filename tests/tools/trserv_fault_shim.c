/* Preloaded into trserv by tests: what the tests cannot make happen from
 * outside, each switched by a file the test creates or writes, named by a
 * variable of trserv's environment:
 * - TRL_TEST_FAIL_STATE: while that file exists, every write to a file
 *   named ".trserv-..." fails with ENOSPC, as on a full file system;
 * - TRL_TEST_KILL_AFTER_SEND: while that file exists, trserv is killed
 *   (SIGKILL) right after a send() that wrote something;
 * - TRL_TEST_CLOCK: the monotonic clock runs ahead by the milliseconds that
 *   file holds, so that tests move trserv's clock instead of waiting;
 * - TRL_TEST_NO_POLLOUT: while that file exists, poll() never reports a
 *   socket writable, so that only the server's own turns write;
 * - TRL_TEST_SNDBUF: every connection accepted gets SO_SNDBUF set to the
 *   bytes this variable holds, so that a client's socket holds little and
 *   its queue in the server moves one unit at a time. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static int switched_on(const char *variable) {
    const char *path = getenv(variable);
    return path != NULL && access(path, F_OK) == 0;
}

static int is_state_file(int fd) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return 0;
    target[n] = '\0';
    const char *base = strrchr(target, '/');
    return base != NULL && strncmp(base + 1, ".trserv-", 8) == 0;
}

ssize_t write(int fd, const void *buf, size_t n) {
    ssize_t (*next)(int, const void *, size_t) = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    if (switched_on("TRL_TEST_FAIL_STATE") && is_state_file(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, buf, n);
}

ssize_t send(int fd, const void *buf, size_t n, int flags) {
    ssize_t (*next)(int, const void *, size_t, int) =
        (ssize_t(*)(int, const void *, size_t, int))dlsym(RTLD_NEXT, "send");
    const ssize_t sent = next(fd, buf, n, flags);
    if (sent > 0 && switched_on("TRL_TEST_KILL_AFTER_SEND")) raise(SIGKILL);
    return sent;
}

static long long clock_offset_ms(void) {
    const char *path = getenv("TRL_TEST_CLOCK");
    if (path == NULL) return 0;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[32] = {0};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    return n > 0 ? atoll(text) : 0;
}

int clock_gettime(clockid_t id, struct timespec *ts) {
    int (*next)(clockid_t, struct timespec *) = (int (*)(clockid_t, struct timespec *))dlsym(RTLD_NEXT, "clock_gettime");
    const int rc = next(id, ts);
    if (rc == 0 && id == CLOCK_MONOTONIC) {
        const long long ms = clock_offset_ms();
        ts->tv_sec += ms / 1000;
        ts->tv_nsec += (ms % 1000) * 1000000L;
        if (ts->tv_nsec >= 1000000000L) {
            ts->tv_sec += 1;
            ts->tv_nsec -= 1000000000L;
        }
    }
    return rc;
}

int poll(struct pollfd *fds, nfds_t n, int timeout) {
    int (*next)(struct pollfd *, nfds_t, int) = (int (*)(struct pollfd *, nfds_t, int))dlsym(RTLD_NEXT, "poll");
    if (!switched_on("TRL_TEST_NO_POLLOUT")) return next(fds, n, timeout);
    short asked[1024];
    const nfds_t kept = n < 1024 ? n : 1024;
    for (nfds_t i = 0; i < kept; ++i) {
        asked[i] = fds[i].events;
        fds[i].events &= (short)~POLLOUT;
    }
    const int rc = next(fds, n, timeout);
    for (nfds_t i = 0; i < kept; ++i) fds[i].events = asked[i];
    return rc;
}

int accept4(int fd, struct sockaddr *addr, socklen_t *len, int flags) {
    int (*next)(int, struct sockaddr *, socklen_t *, int) =
        (int (*)(int, struct sockaddr *, socklen_t *, int))dlsym(RTLD_NEXT, "accept4");
    const int got = next(fd, addr, len, flags);
    const char *bytes = getenv("TRL_TEST_SNDBUF");
    if (got >= 0 && bytes != NULL) {
        const int size = atoi(bytes);
        setsockopt(got, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    return got;
}
