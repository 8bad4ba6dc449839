// SPDX-License-Identifier: MIT
// Feeds the child's stdin and takes its stdout and stderr while it runs.
#pragma once

#include "streams.h"

#include <sys/types.h>
#include <vector>

namespace proc::runner {

// Feeds the child's stdin and collects its stdout and stderr until every
// child has ended, or until the deadline, when each one's whole group is
// killed. Nudges and the keys go to the first child. Then the runner's ends
// of stdin, stdout and stderr that it fed or read are closed.
void pump(Input& in, Output& out, Output& err, const std::vector<pid_t>& pids, const Options& options,
          Result& result);

} // namespace proc::runner
