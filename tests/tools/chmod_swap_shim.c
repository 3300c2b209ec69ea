/* Preloaded into trserv by a test: wins the race that a mode change by path
 * loses. A chmod of a socket file first swaps that path for a symbolic link
 * to TRL_TEST_VICTIM_DIR/victim.<socket name>, as another process could
 * between bind and chmod, and only then does the change. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void swap_for_link(const char *path) {
    const char *dir = getenv("TRL_TEST_VICTIM_DIR");
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    if (dir == NULL || (strcmp(base, ".trserv") != 0 && strcmp(base, ".trctl") != 0)) return;
    char victim[512];
    snprintf(victim, sizeof victim, "%s/victim%s", dir, base);
    unlink(path);
    if (symlink(victim, path) != 0) perror("symlink");
}

int chmod(const char *path, mode_t mode) {
    int (*next)(const char *, mode_t) = (int (*)(const char *, mode_t))dlsym(RTLD_NEXT, "chmod");
    swap_for_link(path);
    return next(path, mode);
}

int fchmodat(int dirfd, const char *path, mode_t mode, int flags) {
    int (*next)(int, const char *, mode_t, int) = (int (*)(int, const char *, mode_t, int))dlsym(RTLD_NEXT, "fchmodat");
    swap_for_link(path);
    return next(dirfd, path, mode, flags);
}
