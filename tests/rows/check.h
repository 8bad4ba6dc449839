// SPDX-License-Identifier: MIT
// How a run of the program is checked: under the system-call filter where
// it can be, or with a note that says why not, and by every observer, each
// one promise that holds for every row (check.cpp lists them). The rows,
// the crossings, the whole-run tests and the properties all run the
// program through here.
#pragma once

#include "case.h"
#include "process.h"

#include <string>

namespace rows {

// The line the program writes when this call fails with this errno, as
// its C library words it.
std::string diagnostic(Failed call, int error);

// Whether this is CI, whose machine must have every facility and filter.
bool in_ci();

// Says, once in a test, what it cannot check here and why: in its output,
// as "note: WHAT: REASON", which CI's log gathers, and in its report.
void note(const std::string& what, const std::string& reason);

// A run under the system-call filter, where it can be. `unwatched` says
// why the filter did not watch it; `not_run`, why the run could not be
// made at all (a failure that only the filter can inject).
struct Watched {
    proc::Result result;
    std::string unwatched;
    std::string not_run;
};

// Runs the program with these options under the filter where it can, and
// notes where it cannot: a machine whose kernel refuses the filter runs
// it again without, but for a run that needs the filter for its failure.
// The options are left as the run had them.
Watched run_watched(proc::Options& options);

// Why a row cannot be run and checked here (its platform, or a facility
// that this machine lacks, which in CI is a failure too); empty where it can.
std::string cannot_check(const Case& row);

// Checks what a run did under every observer.
void observe(const Case& c, const proc::Result& r);

// A whole run of a single test, for a row that injects no failure: the
// row as this platform runs it, under the filter where it can, checked by
// every observer, or noted where this machine cannot show what they look
// at. `first`, a check of the test's own, comes before the observers; a
// fatal failure in it stops them.
using Observer = void (*)(const Case& c, const proc::Result& r);
Watched observed(const Case& row, Observer first = nullptr);

// Runs a row and checks it under every observer; returns why the row, or
// a part of it, cannot be checked here, or an empty string.
std::string check(const Case& row);

} // namespace rows
