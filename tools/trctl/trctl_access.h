// A user's standing before the file permission bits: who they are (uid,
// primary and supplementary groups) and whether a file's mode lets them
// search or write it, as the kernel decides without access control lists.
#ifndef TRL_TOOLS_TRCTL_TRCTL_ACCESS_H
#define TRL_TOOLS_TRCTL_TRCTL_ACCESS_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace trl::tools::trctl {

struct Who {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;   // all of them, the primary one included
    std::string name;            // as user_text() gives it
};

// This process's effective user and groups.
Who this_process();

// The account `user` (a name or a uid) with the groups it would start with;
// false with `error` when there is no such account.
bool account(const std::string &user, Who &out, std::string &error);

// The permission classes' bits: 1 search (execute), 2 write, 4 read.
constexpr int kSearch = 1;
constexpr int kWrite = 2;

// True when `who` has the permission `want` on a file of mode and owner `st`
// (root has every one, as for directories and sockets).
bool permits(const struct stat &st, const Who &who, int want);

// "mode 0700 of user root (uid 0), group root": the mode and owner of `st`.
std::string owner_text(const struct stat &st);

}  // namespace trl::tools::trctl

#endif  // TRL_TOOLS_TRCTL_TRCTL_ACCESS_H
