// SPDX-License-Identifier: MIT
// The kinds of standard stream (options.h), each made ready for a run: what
// the child gets, and what the runner keeps to feed, read or check it.
#pragma once

#include "streams.h"

#include <string>

namespace proc::runner {

// A pipe that delivers these bytes, then ends.
Input pipe_input(std::string pending);
// The child's stdin, and the controlling terminal of
// Options::controlling_terminal.
Input prepare_stdin(const Options& options);
Output prepare_stdout(Stdout kind, const Input& in);
// The child's stderr, made as prepare_stdout makes a stdout: child is what
// the child gets (-1: closed), read what the runner reads while it runs
// (-1: nothing).
Output prepare_stderr(const Options& options, const Output& out);

// Once the run is over: every descriptor that the runner still keeps of a
// stream.
void close_all(Input& in);
void close_all(Output& out);

} // namespace proc::runner
