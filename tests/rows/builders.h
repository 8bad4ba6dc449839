// SPDX-License-Identifier: MIT
// The builders of rows, and their modifiers: each makes a Case (case.h)
// from what a table says of it. A builder gives the common expectation,
// an answer with status 0 and nothing on stderr; a modifier changes one
// thing of a row. What a run expects when a call fails, or a signal ends
// it, is set in one place, failing() and ended_by() in case.h, which the
// platforms' adjustments use too.
#pragma once

#include "case.h"
#include "needs.h"
#include "process.h"

#include <string>
#include <vector>

namespace rows {

// A row whose run exits 0 with this line on stdout and nothing on stderr.
Case with_stdin(std::string name, proc::Stdin in, std::string out);

// The common row: these bytes on stdin give this line on stdout.
Case reads(std::string name, std::string in, std::string out);

// A regular file as stdin: the run prints this line and leaves the file
// offset just past the last character that it took.
Case leaves(std::string name, std::string contents, std::string out, long long offset);

// A read of this stdin fails, or a write to this stdout, with this errno.
Case fails_to_read(std::string name, proc::Stdin in, int error);
Case fails_to_write(std::string name, proc::Stdout out, int error);

// "3 5" with these arguments, which change nothing.
Case given(std::string name, std::vector<std::string> args);

// The row run in this locale, every category of it and the language of
// messages.
Case in_locale(Case c, const std::string& locale);

// Stdout is a regular file that holds bytes before the run
// (Stdout::Overwritten, or the file of stdin), and the numbers took
// `taken` bytes of stdin (-1: not known, after a failed read): what the
// file holds after the run, and where each offset is left, follow from
// the row's line (written_in_place in case.h).
Case in_place(Case c, long long taken);
// This stdin gives this line, written in place on this stdout.
Case written_over(std::string name, proc::Stdin in, proc::Stdout out, std::string line, long long taken);

// Stdin and stdout one socket.
Case on_one_socket(std::string name, std::string in, std::string out);

// Keys typed at a terminal that is stdin and stdout, one group after
// another; what the terminal shows.
Case at_terminal(std::string name, std::vector<proc::Keys> keys, std::string shown);

// The pause before each group of keys.
inline constexpr int pause_ms = 200;
inline const std::string ctrl_d = "\x04";

// The caller leaves these signals ignored.
Case ignoring(Case c, std::vector<int> signals);

// The filter of tests/inject_error.cpp makes this call on this descriptor
// fail with this errno.
Case injected(Case c, const char* call, int fd, int error);

// The filter kills the run at the first call beyond its streams.
Case untouched(Case c);

// Done in turn once the run waits; ended by this signal, if any.
Case nudged(std::string name, proc::Stdin in, std::vector<proc::Nudge> nudges, std::string out, int signal = 0);

Case needing(Case c, Needs more);
Case stopped_by(Case c, std::vector<int> stops);

// The signals that nohup and a script's background jobs leave, ignored
// or blocked, and then sent while it waits.
Case kept(std::string name, bool ignored);

// Ended by this signal while it waits in a write that a full pipe holds up.
Case ended_while_writing(std::string name, int signal);

// A limit on the size of the file it writes, SIGXFSZ at its default; and
// with SIGXFSZ ignored, so that the write that reaches it fails.
Case file_size_limit(std::string name, proc::Stdout out, unsigned long long room, std::string written);
Case file_size_limited(std::string name, proc::Stdout out, unsigned long long room, std::string written);

// "3 5" under these limits.
Case limited_to(std::string name, std::vector<proc::Limit> limits);

// The terminal hangs up once the run waits.
Case hung_up(std::string name, proc::Stdin in, std::string out);

// Run as cron runs a job.
Case from_cron(Case c);

} // namespace rows
