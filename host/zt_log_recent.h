// The recent-lines copy of the host log stand-in: every line that goes to the
// default receiver is also appended to $TMPDIR/tr/log/<pid>, so that an
// operator's tool (trctl show) can read what a process logged without
// syslog. See zt_log_recent.cpp for the rules of the file.
#ifndef TRL_HOST_ZT_LOG_RECENT_H
#define TRL_HOST_ZT_LOG_RECENT_H

#include <cstddef>

namespace zt::host {

// Appends `len` bytes of one formatted line. Called with the log lock held,
// so calls never overlap; never fails its caller.
void recent_lines_append(const char *text, std::size_t len);

}  // namespace zt::host

#endif  // TRL_HOST_ZT_LOG_RECENT_H
