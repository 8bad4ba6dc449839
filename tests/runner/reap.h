// SPDX-License-Identifier: MIT
// Once the child has ended: what the kernel counted of it, how it ended, and
// whatever it left running.
#pragma once

#include "options.h"

#include <optional>
#include <sys/types.h>
#include <vector>

namespace proc::runner {

// How many write-family system calls the ended, unreaped child made.
std::optional<long> count_writes(pid_t pid);
// The exit status or the signal that ended the child, or the child's
// exec_error's 127; its group is killed first after a timeout.
void reap(pid_t pid, Result& result);
// After the children are reaped: anything of their groups still there, and
// any other descendant, which came to the runner as their subreaper when a
// child ended. Each is killed and reaped.
void end_left_running(const std::vector<pid_t>& pids, Result& result);

} // namespace proc::runner
