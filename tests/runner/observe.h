// SPDX-License-Identifier: MIT
// What the child leaves of what it shares with the caller, seen through the
// runner's own descriptors of the same open files: each thing by one small
// observation, which keeps what it watches, notes what it must before the
// child starts, and reports once the child has been reaped.
#pragma once

#include "streams.h"

#include <memory>
#include <vector>

namespace proc::runner {

class Observation {
public:
    Observation() = default;
    Observation(const Observation&) = delete;
    Observation& operator=(const Observation&) = delete;
    Observation(Observation&&) = delete;
    Observation& operator=(Observation&&) = delete;
    virtual ~Observation() = default;
    // Once every process of the run has been reaped.
    virtual void after(Result& result) = 0;
};

// Every observation that applies to a run's streams: made before the child
// starts (the flags are read then, into result), each holding descriptors of
// its own, which it closes with itself.
std::vector<std::unique_ptr<Observation>> observations(const Options& options, const Input& in, const Output& out,
                                                       const Output& err, Result& result);

} // namespace proc::runner
