// SPDX-License-Identifier: MIT
// What the child gets as its standard streams, and what the runner keeps of
// each: made by the stream kinds (kinds.h), used by spawn, pump and observe.
// Each kind fills in the fields it needs and leaves the rest at -1 or empty.
#pragma once

#include "descriptors.h"
#include "options.h"

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace proc::runner {

// The pipes between the runner and the caller's shell of a job-control
// session at a terminal (terminal.h).
struct Session {
    Pipe commands; // 'f': give the child's group the foreground; 'b': take it back
    Pipe replies;  // the shell's pid once it is ready, then a byte per command done
    Pipe ready;    // tells the child that the shell is ready, before it execs
    pid_t shell = -1;
};

// What the child gets as its standard input, and what the parent keeps to
// feed it.
struct Input {
    int child = -1;             // becomes the child's stdin; -1: the child's stdin is closed
    int feed = -1;              // the parent's end of a pipe, socket or terminal to the child
    std::string pending;        // what to write to feed, then close it
    bool endless = false;       // after pending, NUL bytes until the child stops reading
    bool hold_open = false;     // keep feed open, adding nothing, until the child finishes
    bool owned = true;          // child is the runner's to close; not a descriptor the caller owns
    int peer = -1;              // a socket's other end, kept for the check after the run
    // A terminal: feed is its master side, child its slave side, and the keys
    // go to feed one group after another.
    bool terminal = false;
    bool background = false; // the shell's group, not the child's, starts in the foreground
    std::vector<Keys> keys;
    Session session;
    // A terminal that becomes the child's controlling terminal while its
    // streams are all elsewhere (Options::controlling_terminal): the slave
    // side the child takes, and the master side the runner reads.
    int controlling = -1;
    int controlling_master = -1;
};

// The child's stdout or stderr, and the parent's end of it when there is
// one to read.
struct Output {
    int child = -1; // -1: the child's stream is closed
    int read = -1;
    bool packets = false; // read is a socket whose every receive is one write
    int held = -1;        // a reader that is kept open but never read
    // Bytes that were there before the child started (a full pipe, a file
    // appended to), taken off the front of what the runner reads.
    std::size_t filler = 0;
    bool read_once_blocked = false; // read only once the child waits in a write to it
    bool never_read = false;        // kept full until the child has ended
    int file = -1;                  // a regular file, read back after the run
    std::string earlier = {};       // what file held before the run
    int peer = -1;                  // a socket's other end, kept for the check after the run
    int terminal = -1;              // the master side of a terminal of its own
};

} // namespace proc::runner
