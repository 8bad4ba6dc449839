// SPDX-License-Identifier: MIT
// The listener of the system-call filter that a wrapper may install
// (tests/inject_error.cpp's untouched): everything that needs libseccomp
// on the runner's side.
#pragma once

#include "descriptors.h"
#include "options.h"

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace proc::runner {

// What the listener saw of a run.
struct Seen {
    // The first call that the filter stopped, by name with its arguments.
    std::string forbidden_call;
    // Every write and writev, by descriptor; unset where no listener came.
    std::optional<std::map<int, int>> write_calls;
    // The calls of the wrapper's fault; unset where it has none.
    std::optional<int> fault_calls;
};

// Where a run has a wrapper, the filter's listener is handed over through
// a socket named in the child's environment, with what the wrapper tells of
// it (tests/handover.h): one listener from each process that installs a
// filter, so one from each of run_together's runs. A thread receives each
// call that the filters send it. A call that the wrapper said it would send
// goes through, counted, or fails as the wrapper's fault; any other is one
// the filter stopped: the thread names it with its arguments and ends the
// stopped process by SIGSYS, as the filter alone would.
class Listener {
public:
    // The socket offered to the child, in its environment.
    Listener(const Options& options, std::vector<std::string>& env);
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    Listener(Listener&&) = delete;
    Listener& operator=(Listener&&) = delete;
    // Also when a run ends early, by an exception.
    ~Listener();
    // Once every child has started: the children's end closed here, and the
    // listening begun.
    void start();
    // Once every process of the run is reaped: what the listener saw.
    Seen stop();

private:
    void listen();

    int socket_ = -1; // the runner's end
    int child_ = -1;  // the children's end, open across their exec
    Pipe stop_;       // written once the run is over
    std::thread thread_;
    Seen seen_;
};

} // namespace proc::runner
