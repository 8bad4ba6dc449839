// SPDX-License-Identifier: MIT
// Pseudo-terminals, and the job-control session at one: the child leads it,
// the caller's shell beside it hands the foreground over as the runner asks.
#pragma once

#include "streams.h"

#include <sys/types.h>

namespace proc::runner {

struct Terminal {
    int master = -1;
    int slave = -1;
};

// The two sides of a new pseudo-terminal, or both -1 where none opens,
// with errno saying why.
Terminal open_pseudo_terminal();
// A pseudo-terminal, set up the way a login leaves one: lines edited by the
// terminal, echo, Ctrl-D as the end of input, "\n" shown as "\r\n".
Terminal open_terminal();

// Sets a signal to its default or ignored. Async-signal-safe.
void set_disposition(int signal, bool ignored);

// Makes the terminal on stdin the controlling terminal of a new session that
// the calling child leads, with the caller's shell beside it. Runs between
// fork and exec, so only async-signal-safe calls.
void take_terminal(const Input& in, int exec_report);
// Waits for the shell of a terminal's session to be ready, or to have
// ended with a child that never got that far.
void meet_the_shell(Input& in);
// The shell hands the foreground to the child's group or takes it back,
// and the job goes on, as fg and bg do.
void hand_foreground(Input& in, pid_t pid, bool to_child);
// Once the child has been reaped: the shell of its session ends, with its
// member of the child's group.
void end_the_shell(Input& in);

} // namespace proc::runner
