// SPDX-License-Identifier: MIT
// Starts the child: its command line with the launcher, its environment,
// and its set-up between fork and exec, one named step each.
#pragma once

#include "streams.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace proc::runner {

// Makes the runner ready to run children, before each run: see spawn.cpp.
void prepare_runner();

// The peak_rss_helper and its report, the wrapper, the launcher, the
// program and its arguments.
std::vector<std::string> command_line(const std::string& program, const Options& options,
                                      const std::string& peak_report);
// The runner's environment as the options change it.
std::vector<std::string> environment(const Options& options);
// The strings as exec takes them, ended by a null pointer; they must
// outlive the pointers.
std::vector<char*> pointers(std::vector<std::string>& strings);

// Starts the child with these streams; exec_error gets the errno of an
// exec that failed.
pid_t spawn(const std::vector<char*>& argv, const std::vector<char*>& envp, const Input& in, const Output& out,
            const Output& err, const Options& options, int& exec_error);

} // namespace proc::runner
