// SPDX-License-Identifier: MIT
// Runs a program as a child process with chosen standard streams and
// reports what it wrote and how it ended. The words it takes and gives
// are in runner/options.h; each concern of its work has a file of its own
// in runner/.
#pragma once

#include "runner/options.h"

#include <string>
#include <vector>

namespace proc {

// Runs the program once for each of the inputs, all at once: every run's
// stdout is one shared pipe, and each run's stdin a pipe of its own with
// its input. All are started before any input is given, so that they
// answer together, each under the options' wrapper, arguments,
// environment, signals and limits; their streams and nudges do not apply.
Together run_together(const std::string& program, const std::vector<std::string>& inputs, const Options& options);

// The words of A_TEST_LAUNCHER in the environment (for example
// "valgrind -q --error-exitcode=99"), which run first, with the program as
// argument; read here alone.
const std::vector<std::string>& launcher();

// Whether a pseudo-terminal opens here, as the runner opens one for a
// terminal as stdin or stdout.
bool pseudo_terminals();

// Runs the program once: the launcher, with the peak_rss_helper and the
// wrapper before it.
Result run(const std::string& program, const Options& options);

} // namespace proc
