// Directories opened one component at a time without following links, each
// checked for its owner and mode, so that a link or a directory planted by
// another user cannot steer a file into a place of that user's choosing.
// walk_checked_dirs is the one entry point: the caller says what to require
// (which owners and mode bits are refused, whether the last directory is made
// when missing) and gets where and why a walk stopped, with the plain wording
// of the reason as text; it words its own refusals from that.
#ifndef TRL_COMMON_CHECKED_DIR_H
#define TRL_COMMON_CHECKED_DIR_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>

namespace trl::common {

struct DirRule {
    bool root_may_own = true;                  // owned by this user, or also by root
    mode_t forbidden_bits = S_IWGRP | S_IWOTH;  // writable by nobody but the owner
};

enum class DirFault {
    kNone,
    kBase,      // the starting directory did not open: `err`
    kCreate,    // mkdirat failed (other than EEXIST): `err`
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

// The steps of the walk below (callers go through walk_checked_dirs; the
// steps stand alone for their tests).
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
    case DirFault::kBase:
    case DirFault::kCreate:
    case DirFault::kOpen:
    case DirFault::kStat: return std::strerror(c.err);
    case DirFault::kNotDir: return "not a directory";
    case DirFault::kOwner: return "its directory belongs to user " + std::to_string(c.st.st_uid);
    case DirFault::kWritable: return "its directory is writable by others";
    }
    return "";
}

// What a walk requires of the directories it passes.
struct DirWalk {
    DirRule rule;               // of every part
    bool create_last = false;   // make the last part when it is missing
    mode_t create_mode = 0700;  // its mode then (through the umask)
};

// Where a walk stopped and why; after a walk that got through, `check` holds
// the last directory's status.
struct DirWalkResult {
    DirCheck check;
    std::size_t part = 0;        // the part it stopped at, counted from 0 (0 for kBase)
    const char *name = nullptr;  // that part, or the base for kBase
    // The plain wording of the fault ("" for none).
    std::string reason() const { return dir_refusal_text(check); }
    // A link, or some other file than a directory, stood at `name`.
    bool refused_entry() const { return check.fault == DirFault::kOpen && trl::common::refused_entry(check.err); }
    // The base or a part does not exist (and was not to be made).
    bool missing() const {
        return (check.fault == DirFault::kBase || check.fault == DirFault::kOpen) && check.err == ENOENT;
    }
};

// Opens `base` (following links: it is the caller's own starting point, such
// as TMPDIR; nullptr starts from the working directory), then each of `parts`
// (at least one) below the one before, never through a link, each checked
// against `walk.rule`; the last is made first when `walk.create_last` asks.
// The last part's descriptor, or -1 with `out` saying where and why.
inline int walk_checked_dirs(const char *base, std::initializer_list<const char *> parts, const DirWalk &walk,
                             DirWalkResult &out) {
    out = DirWalkResult{};
    int held = -1;   // the directory the next part is opened in, when not the working one
    if (base != nullptr) {
        held = open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (held < 0) {
            out.check.fault = DirFault::kBase;
            out.check.err = errno;
            out.name = base;
            return -1;
        }
    }
    for (const char *name : parts) {
        const int at = held >= 0 ? held : AT_FDCWD;
        out.name = name;
        if (walk.create_last && out.part + 1 == parts.size() && mkdirat(at, name, walk.create_mode) != 0 &&
            errno != EEXIST) {
            out.check = DirCheck{};
            out.check.fault = DirFault::kCreate;
            out.check.err = errno;
            if (held >= 0) close(held);
            return -1;
        }
        const int fd = open_checked_dir(at, name, walk.rule, out.check);
        if (held >= 0) close(held);
        held = fd;
        if (fd < 0) return -1;
        if (out.part + 1 < parts.size()) ++out.part;
    }
    return held;
}

}  // namespace trl::common

#endif  // TRL_COMMON_CHECKED_DIR_H
