/*
 * Builds a user's identity, for this process from the kernel or for an account from the user and
 * group databases, then tests a file's mode and owner against it with one class of permission
 * bits.
 */
#include "trctl_access.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tool_number.h"
#include "trctl_connect.h"

namespace trl::tools::trctl {

Who this_process() {
    Who who;
    who.uid = geteuid();
    who.gid = getegid();
    const int n = getgroups(0, nullptr);
    who.groups.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    // If the group count changed between the two calls the list is emptied, leaving only the
    // effective group added next.
    if (n > 0 && getgroups(n, who.groups.data()) != n) who.groups.clear();
    who.groups.push_back(who.gid);
    who.name = user_text(who.uid);
    return who;
}

bool account(const std::string &user, Who &out, std::string &error) {
    const passwd *pw = getpwnam(user.c_str());
    uint64_t number = 0;
    // The name is tried first, so an account called 1000 wins over uid 1000. (uid_t)-1 is left out
    // because it is no valid uid.
    if (pw == nullptr && parse_whole_number(user.c_str(), 0, UINT32_MAX - 1, number)) {
        pw = getpwuid(static_cast<uid_t>(number));
    }
    if (pw == nullptr) {
        error = "no user '" + user + "'";
        return false;
    }
    out.uid = pw->pw_uid;
    out.gid = pw->pw_gid;
    int n = 16;
    for (;;) {
        out.groups.resize(static_cast<std::size_t>(n));
        int got = n;
        if (getgrouplist(pw->pw_name, pw->pw_gid, out.groups.data(), &got) >= 0) {
            out.groups.resize(static_cast<std::size_t>(got));
            break;
        }
        // Doubling makes the list grow even if got came back no larger.
        n = std::max(got, n * 2);
    }
    out.name = user_text(out.uid);
    return true;
}

bool permits(const struct stat &st, const Who &who, int want) {
    if (who.uid == 0) return true;
    // Just one class is tested, not a union: with mode 0070 the owner is refused although the
    // group may write.
    int shift = 0;
    if (st.st_uid == who.uid) {
        shift = 6;
    } else if (std::find(who.groups.begin(), who.groups.end(), st.st_gid) != who.groups.end()) {
        shift = 3;
    }
    const unsigned bits = static_cast<unsigned>(want);
    return ((st.st_mode >> shift) & bits) == bits;
}

std::string owner_text(const struct stat &st) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const group *g = getgrgid(st.st_gid);
    return std::string("mode ") + mode + " of user " + user_text(st.st_uid) + ", group " +
           (g != nullptr ? std::string(g->gr_name) : std::to_string(st.st_gid));
}

}  // namespace trl::tools::trctl
