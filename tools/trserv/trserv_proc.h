// What the kernel says about processes and the boot, from /proc.
#ifndef TRL_TOOLS_TRSERV_PROC_H
#define TRL_TOOLS_TRSERV_PROC_H

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace trl::tools {

// The start time of a live process (clock ticks after boot), 0 when gone.
uint64_t process_start(pid_t process);

// This boot's id, "" when unknown.
std::string boot_id();

}  // namespace trl::tools

#endif  // TRL_TOOLS_TRSERV_PROC_H
