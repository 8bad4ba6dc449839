// SPDX-License-Identifier: MIT
// The listener of the system-call filter that a wrapper may install
// (tests/inject_error.cpp's untouched): everything that needs libseccomp
// on the runner's side.
#pragma once

#include "descriptors.h"
#include "options.h"

#include <string>
#include <thread>
#include <vector>

namespace proc::runner {

// Where a run has a wrapper, the filter's listener is handed over through
// a socket named in the child's environment. A thread receives each call
// the filter stops, names it with its arguments and ends the stopped
// process by SIGSYS, as the filter alone would.
class Listener {
public:
    // The socket offered to the child, in its environment.
    Listener(const Options& options, std::vector<std::string>& env);
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    // Also when a run ends early, by an exception.
    ~Listener();
    // Once the child has started: the child's end closed here, and the
    // listening begun.
    void start();
    // Once every process of the run is reaped: the call the filter stopped.
    std::string stop();

private:
    void listen();

    int socket_ = -1; // the runner's end
    int child_ = -1;  // the child's end, open across its exec
    Pipe stop_;       // written once the run is over
    std::thread thread_;
    std::string call_;
};

} // namespace proc::runner
