// trctl doctor: checks, for this process or for another user, what a client
// of the library needs to get answers (a usable directory, a socket
// directory the library trusts, the right to enter it and connect, a server
// of a user the library accepts, a time zone that exists) and prints one
// line per check with what to do about a failure.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "checked_dir.h"
#include "control_protocol.h"
#include "fd_guard.h"
#include "tool_zone_check.h"
#include "trctl_access.h"
#include "trctl_commands.h"
#include "trctl_connect.h"
#include "trctl_control.h"
#include "trctl_text.h"
#include "trl/tr_protocol.h"

namespace trl::tools::trctl {
namespace {

// Where a control answer to the test request has to come within.
constexpr int kAnswerMs = 2000;

// Prints each result as soon as it is known and counts the failures. Skipped checks are not
// counted, so the final number tells causes and not their consequences. The marks are all four
// characters wide to keep the check names in one column.
class Report {
public:
    void ok(const char *what, const std::string &text) { line("ok  ", what, text); }
    void fail(const char *what, const std::string &text) {
        line("FAIL", what, text);
        ++failed_;
    }
    // A check that needs one that failed; false, for the checks after it.
    bool skip(const char *what) {
        line("--  ", what, "not checked");
        return false;
    }
    int failed() const { return failed_; }

private:
    static void line(const char *mark, const char *what, const std::string &text) {
        std::printf("%s %s: %s\n", mark, what, text.c_str());
    }
    int failed_ = 0;
};

// Tests in the order none, relative, too long, and reports only the first that applies. True means
// the path is absolute and short enough, which the later checks build on.
bool check_directory(const SocketDir &dir, Report &r) {
    if (dir.source == DirSource::kNone) {
        r.fail("directory", no_dir_text());
        return false;
    }
    const std::string from = "'" + dir.path + "' from " + dir_source_text(dir.source);
    // An empty path also ends here, since reading index 0 of an empty std::string yields a NUL
    // character.
    if (dir.path[0] != '/') {
        r.fail("directory", from + " is relative: trserv refuses it and clients would look for it under their "
                            "own working directory; use an absolute path");
        return false;
    }
    // The limit itself is still allowed; the first length refused is kMaxTmpdirLen + 1.
    if (dir.path.size() > kMaxTmpdirLen) {
        r.fail("directory", from + " has " + std::to_string(dir.path.size()) +
                                " characters; the library takes a TMPDIR of at most " + std::to_string(kMaxTmpdirLen) +
                                ": use a shorter one (the service uses " + kServiceDir + ")");
        return false;
    }
    std::string text = from + ", " + std::to_string(dir.path.size()) + " characters of at most " +
                       std::to_string(kMaxTmpdirLen);
    // A directory taken from --dir or the service's default is not in the environment here, so the
    // line adds the setting that applications need.
    if (dir.source != DirSource::kTmpdir) text += "; applications find the server with TMPDIR=" + dir.path;
    r.ok("directory", text);
    return true;
}

// The directory of the sockets: of the user or root, writable by nobody else.
// False when it is no directory at all, so that nothing in it can be checked.
bool check_socket_dir(const std::string &tr, const Who &who, Report &r) {
    common::DirCheck check;
    // The owner is judged against who.uid, so with --user the verdict holds for that user and not
    // for the one running trctl.
    const common::Fd fd(common::open_checked_dir(AT_FDCWD, tr.c_str(), {}, check, who.uid));
    // Relies on the order of DirFault: only the faults after kNotDir, the owner and the write
    // bits, have a mode and owner worth describing.
    const std::string mode = check.fault > common::DirFault::kNotDir ? owner_text(check.st) : "";
    switch (check.fault) {
    case common::DirFault::kNone:
        r.ok("socket directory", tr + ", " + owner_text(check.st));
        return true;
    case common::DirFault::kBase:     // not made by open_checked_dir
    case common::DirFault::kCreate:   // nor this
    case common::DirFault::kOpen:
        if (check.err == ENOENT) {
            r.fail("socket directory", tr + " does not exist: trserv makes it at start; start trserv with this "
                                            "directory (see 'systemctl status trserv')");
        } else if (common::refused_entry(check.err)) {
            r.fail("socket directory", tr + " is a symbolic link or not a directory: remove it and start trserv");
        } else {
            r.fail("socket directory", tr + ": " + std::strerror(check.err));
        }
        return false;
    case common::DirFault::kStat:
    case common::DirFault::kNotDir:
        r.fail("socket directory", tr + " is not a directory: remove it and start trserv");
        return false;
    case common::DirFault::kOwner:
        r.fail("socket directory", tr + " has " + mode + ", neither user " + who.name +
                                       " nor root: the library takes answers only from a server of its own user "
                                       "or root; run trserv as one of them");
        // True in spite of the failure: the directory exists, so the checks inside it can still
        // find more. The failure is already counted in the report.
        return true;
    case common::DirFault::kWritable:
        r.fail("socket directory", tr + " has " + mode + ", writable by others, who could replace the server's "
                                       "socket: chmod go-w " + tr + " (trserv makes it 0755, or 2750 with --group)");
        return true;
    }
    // Reached only for a value outside the listed faults, each of which returns above.
    return false;
}

// Search permission on every directory from the root down to `tr`.
bool check_enter(const std::string &tr, const Who &who, Report &r) {
    std::vector<std::string> parts{"/"};
    // Cuts the path before every slash but the first: /run/x/y gives "/", "/run" and "/run/x", and
    // the full path is added after the loop. This needs an absolute path, which check_directory
    // has made sure of.
    for (std::size_t end = tr.find('/', 1); end != std::string::npos; end = tr.find('/', end + 1)) {
        parts.push_back(tr.substr(0, end));
    }
    parts.push_back(tr);
    for (const std::string &part : parts) {
        struct stat st {};
        // stat() follows symbolic links, because entering a linked directory depends on the mode
        // of its target and not on that of the link.
        if (stat(part.c_str(), &st) != 0) {
            r.fail("enter", part + ": " + std::strerror(errno));
            return false;
        }
        if (permits(st, who, kSearch)) continue;
        const std::string what = part + " (" + owner_text(st) + ")";
        // The walk stops at the first directory that refuses. The advice depends on which it is:
        // the last one is trserv's own, opened to a group with --group, while those above it need
        // a chmod.
        r.fail("enter", "user " + who.name + " may not enter " + what + ": " +
                            (part == tr ? std::string("start trserv with --group GROUP for a group of the user, or "
                                                      "run the application as the server's user or root")
                                        : "give it search permission (chmod o+x " + part +
                                              ") or run the application as its owner"));
        return false;
    }
    r.ok("enter", "user " + who.name + " may enter " + tr);
    return true;
}

// Judges from the socket file's mode and owner and does not try to connect, since the user asked
// about may not be the one running this process.
bool check_connect(const std::string &socket, const Who &who, Report &r) {
    struct stat st {};
    // lstat() does not follow a symbolic link, so a link at this path fails the socket test below
    // even if it leads to a socket.
    if (lstat(socket.c_str(), &st) != 0) {
        r.fail("connect", "no server socket at " + socket + " (" + std::strerror(errno) +
                              "): trserv does not serve this directory; see 'systemctl status trserv', or name "
                              "the server's directory with --dir DIR");
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        r.fail("connect", socket + " is not a socket: remove it and start trserv");
        return false;
    }
    // On Linux, connecting to a local socket takes write permission on its file.
    if (!permits(st, who, kWrite)) {
        r.fail("connect", "user " + who.name + " may not connect to " + socket + " (" + owner_text(st) +
                              "): add the user to the socket's group or run the application as the server's user");
        return false;
    }
    r.ok("connect", "user " + who.name + " may connect to " + socket + " (" + owner_text(st) + ")");
    return true;
}

// Asks the control socket for its clients: "" when it answered, else why not.
std::string ask_control(const std::string &path) {
    const common::Fd fd(connect_local(path));
    if (!fd.ok()) return std::string("its control socket: ") + std::strerror(errno);
    std::string why;
    // The peer is checked before the request goes out, so nothing is sent to a process of some
    // other user.
    if (!control_peer_trusted(fd.get(), why)) return why;
    const ControlAnswer got = control_exchange(fd.get(), std::string(control::kClients) + "\n", kAnswerMs);
    const control::Reply reply = control::parse_reply(got.reply);
    // A reply cut short by the time limit counts as no answer, even if the part that came would
    // parse.
    if (got.timed_out || reply.status != control::Status::Ok) return "no answer on its control socket";
    return "";
}

// A test connection to the server socket: who listens there, and whether
// the library would take its answers.
bool check_server(const std::string &dir, const Who &who, Report &r) {
    const std::string socket = dir + TR_SERVER_SOCKET_SUFFIX;
    // This connection is made as the current process even with --user; who serves only to judge
    // the owner of the server found.
    common::Fd fd(connect_local(socket));
    if (!fd.ok()) {
        r.fail("server", "nothing accepts connections at " + socket + " (" + std::strerror(errno) +
                             "): the server that made it is gone; start trserv (systemctl start trserv)");
        return false;
    }
    // The kernel supplies the pid and uid, as they were when the server began to listen.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        r.fail("server", std::string("cannot tell who serves ") + socket + ": " + std::strerror(errno));
        return false;
    }
    const std::string server = "pid " + std::to_string(cred.pid) + " of user " + user_text(cred.uid);
    // The test connection has told who serves and is closed without a request; the question goes
    // to the control socket instead.
    fd.reset(-1);
    if (cred.uid != who.uid && cred.uid != 0) {
        r.fail("server", server + " serves " + socket + ": the library of user " + who.name +
                             " takes answers only from a server of its own user or root; run trserv as one of them");
        return false;
    }
    // Asked only when the server is this process's user: its control socket
    // is open to no other but root, and root talks to no other user's.
    if (geteuid() != cred.uid) {
        r.ok("server", server + " accepts connections (not asked more: its control socket is another user's)");
        return true;
    }
    const std::string why = ask_control(dir + TR_CONTROL_SOCKET_SUFFIX);
    if (!why.empty()) {
        r.fail("server", server + " accepts connections but " + why + ": see 'systemctl status trserv'");
        return false;
    }
    r.ok("server", server + " answers on its control socket");
    return true;
}

// Reads TZ and TZDIR of this process, as another user's environment cannot be seen from here; the
// added remark says so when --user is given.
void check_zone(bool other_user, Report &r) {
    const char *tz = std::getenv("TZ");
    const char *tzdir = std::getenv("TZDIR");
    const std::string zones = zone_directory(tzdir);
    const TzCheck zone = check_tz(tz, zones);
    const std::string whose = other_user ? " (this process's; the application's own TZ may differ)" : "";
    // Every case but kUnset makes a string of tz, so they rely on check_tz answering kUnset when
    // TZ is not set.
    switch (zone.kind) {
    case TzKind::kUnset:
        r.ok("TZ", "not set" + whose + ": local time is the system's zone (/etc/localtime)");
        break;
    case TzKind::kZoneFile:
        r.ok("TZ", std::string(tz) + whose + ": zone file " + zone.file);
        break;
    case TzKind::kPosixRule:
        r.ok("TZ", std::string(tz) + whose + ": a POSIX rule");
        break;
    case TzKind::kUnknown:
        r.fail("TZ", "'" + std::string(tz) + "'" + whose + " names no zone file under " + zones +
                         " and is no POSIX rule, so local time is UTC: name a zone that exists, such as "
                         "Europe/Berlin (see " + zones + "), or unset TZ");
        break;
    }
}

}  // namespace

// Runs the checks from the directory down to the server, each only when the one before left
// something to check, and the time zone in any case. The exit code is kOk when none failed and
// kNegative otherwise.
int cmd_doctor(const Args &args) {
    if (!args.empty()) return kBadUsage;
    Who who = this_process();
    if (args.has("--user")) {
        std::string error;
        // An unknown account is a usage error and ends the command before any check line is
        // printed.
        if (!account(args.value("--user"), who, error)) {
            complain(error);
            return kUsage;
        }
    }
    Report r;
    const SocketDir &dir = socket_dir();
    const bool have_dir = check_directory(dir, r);
    const std::string tr = dir.path + TR_SOCKET_DIR;
    // skip() returns false, so one stop carries through the chain: without a directory the socket
    // directory, enter, connect and server checks all print "not checked", and just one failure is
    // counted.
    const bool there = have_dir ? check_socket_dir(tr, who, r) : r.skip("socket directory");
    const bool entered = there ? check_enter(tr, who, r) : r.skip("enter");
    const bool may_connect = entered ? check_connect(dir.path + TR_SERVER_SOCKET_SUFFIX, who, r) : r.skip("connect");
    if (may_connect) {
        check_server(dir.path, who, r);
    } else {
        r.skip("server");
    }
    check_zone(args.has("--user"), r);
    const std::string app = "an application run as user " + who.name +
                            (have_dir ? " with TMPDIR=" + dir.path : std::string());
    // The verdict comes from the report's count and not from the flags above, since
    // check_socket_dir can report a failure and still return true, and the result of check_server
    // is not kept.
    if (r.failed() == 0) {
        std::printf("%s gets answers\n", app.c_str());
        return kOk;
    }
    std::printf("%s: %s failed\n", app.c_str(), counted(static_cast<std::size_t>(r.failed()), "check").c_str());
    return kNegative;
}

}  // namespace trl::tools::trctl
