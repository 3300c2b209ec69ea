// Directories opened one component at a time without following links, each
// checked for its owner and mode, so that a link or a directory planted by
// another user cannot steer a file into a place of that user's choosing.
// The caller says what to require and words the refusal itself from the
// fault; dir_refusal_text gives the plain wording.
#ifndef TRL_COMMON_CHECKED_DIR_H
#define TRL_COMMON_CHECKED_DIR_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace trl::common {

struct DirRule {
    bool root_may_own = true;                  // owned by this user, or also by root
    mode_t forbidden_bits = S_IWGRP | S_IWOTH;  // writable by nobody but the owner
};

enum class DirFault {
    kNone,
    kOpen,      // openat failed: `err` (ELOOP or ENOTDIR: a link or no directory)
    kStat,      // fstat failed: `err`
    kNotDir,
    kOwner,     // `st.st_uid` is neither the user nor (if allowed) root
    kWritable,  // `st.st_mode` has a forbidden bit
};

struct DirCheck {
    DirFault fault = DirFault::kNone;
    int err = 0;
    struct stat st {};
};

// A link, or some other file than a directory, where a directory was asked for.
inline bool refused_entry(int err) { return err == ELOOP || err == ENOTDIR; }

inline int open_dir_nofollow(int at, const char *name) {
    return openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Checks the open directory `fd` against `rule` for the user `user` (this
// process's by default); true when it passes.
inline bool check_dir(int fd, const DirRule &rule, DirCheck &out, uid_t user = geteuid()) {
    out = DirCheck{};
    if (fstat(fd, &out.st) != 0) {
        out.fault = DirFault::kStat;
        out.err = errno;
    } else if (!S_ISDIR(out.st.st_mode)) {
        out.fault = DirFault::kNotDir;
    } else if (out.st.st_uid != user && !(rule.root_may_own && out.st.st_uid == 0)) {
        out.fault = DirFault::kOwner;
    } else if ((out.st.st_mode & rule.forbidden_bits) != 0) {
        out.fault = DirFault::kWritable;
    }
    return out.fault == DirFault::kNone;
}

// Opens `name` under `at` without following a link and checks it for `user`:
// the descriptor, or -1 with `out` saying why.
inline int open_checked_dir(int at, const char *name, const DirRule &rule, DirCheck &out, uid_t user = geteuid()) {
    const int fd = open_dir_nofollow(at, name);
    if (fd < 0) {
        out = DirCheck{};
        out.fault = DirFault::kOpen;
        out.err = errno;
        return -1;
    }
    if (!check_dir(fd, rule, out, user)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The plain wording of a refused directory (empty when there is none).
inline std::string dir_refusal_text(const DirCheck &c) {
    switch (c.fault) {
    case DirFault::kNone: return "";
    case DirFault::kOpen:
    case DirFault::kStat: return std::strerror(c.err);
    case DirFault::kNotDir: return "not a directory";
    case DirFault::kOwner: return "its directory belongs to user " + std::to_string(c.st.st_uid);
    case DirFault::kWritable: return "its directory is writable by others";
    }
    return "";
}

}  // namespace trl::common

#endif  // TRL_COMMON_CHECKED_DIR_H
