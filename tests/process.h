// SPDX-License-Identifier: MIT
// Runs a program as a child process with chosen standard streams and
// reports what it wrote and how it ended.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace proc {

// Keys typed at a terminal, after a pause.
struct Keys {
    int pause_ms;
    std::string text;
};

struct Stdin {
    enum class Kind {
        Bytes, Endless, Closed, Path, WriteOnly, NonBlocking, File, Descriptor, Terminal, BackgroundTerminal,
        Held
    };
    Kind kind = Kind::Bytes;
    std::string text; // the bytes, a prefix, a path or a file's contents
    int fd = -1;      // for Descriptor
    std::vector<Keys> keys = {}; // for Terminal
    std::string ahead = {}; // for Terminal: keys typed before the child starts

    // A pipe that delivers these bytes, then ends.
    static Stdin bytes(std::string text) { return {Kind::Bytes, std::move(text), -1}; }
    // The prefix, then NUL bytes for as long as the child keeps its stdin open.
    static Stdin endless(std::string prefix) { return {Kind::Endless, std::move(prefix), -1}; }
    static Stdin closed() { return {Kind::Closed, {}, -1}; }
    // The path opened for reading.
    static Stdin path(std::string path) { return {Kind::Path, std::move(path), -1}; }
    // A descriptor open for writing only: every read fails with EBADF.
    static Stdin write_only() { return {Kind::WriteOnly, {}, -1}; }
    // A pipe in non-blocking mode holding the prefix. Its writer keeps it open
    // and adds nothing until the child has finished, so each read past the
    // prefix fails with EAGAIN, and a child that waited for more would time out.
    static Stdin nonblocking(std::string prefix) { return {Kind::NonBlocking, std::move(prefix), -1}; }
    // A regular file with these contents; Result::offset reports where the
    // child left the file offset.
    static Stdin file(std::string contents) { return {Kind::File, std::move(contents), -1}; }
    // A descriptor the caller owns, shared with the child as it is.
    static Stdin descriptor(int fd) { return {Kind::Descriptor, {}, fd}; }
    // A pseudo-terminal in canonical mode with echo, the child's controlling
    // terminal, with the child leading a session of its own and its group in
    // the foreground. The keys are typed in turn; the terminal stays open
    // until the child has finished. The terminal is the child's stdout too:
    // Result::out holds all it showed, the echo of the keys included, with
    // each line end as "\r\n".
    static Stdin terminal(std::vector<Keys> keys) { return {Kind::Terminal, {}, -1, std::move(keys)}; }
    // The terminal as above, with these keys already typed when the child
    // starts, as keys typed while the previous command still ran.
    static Stdin type_ahead(std::string keys) { return {Kind::Terminal, {}, -1, {}, std::move(keys)}; }
    // The child's controlling terminal as above, but its group in the
    // background and SIGTTIN ignored: each read fails with EIO.
    static Stdin background_terminal() { return {Kind::BackgroundTerminal, {}, -1, {}}; }
    // A pipe holding the prefix, its writer kept open: a child that wants
    // more waits in its read until a nudge (Options::nudges) brings it.
    static Stdin held(std::string prefix) { return {Kind::Held, std::move(prefix), -1}; }
};

enum class Stdout {
    Captured,
    Closed,
    Full,       // /dev/full: every write fails with ENOSPC
    BrokenPipe, // a pipe with no reader, SIGPIPE ignored: writes fail with EPIPE
    ReaderGone, // a pipe with no reader, SIGPIPE at its default
    // A socket that keeps the boundaries of each write, so that
    // Result::out_writes counts the writes that made up Result::out.
    Packets,
    // A pipe in non-blocking mode, filled until a write fails with EAGAIN,
    // its reader open but reading nothing: every write fails with EAGAIN.
    FullNonBlocking,
};

// Something done to the child once it waits: a signal sent to it, or input
// added to its stdin (typed, at a terminal). Each waits until the child is
// blocked in a read of its stdin, as /proc shows; SIGCONT waits until it is
// stopped instead. So a signal never arrives before the child is ready for
// it, where a handler it installs at start-up would be missed.
struct Nudge {
    int signal = 0;   // 0: none, add the input instead
    std::string text; // the input

    static Nudge send(int signal) { return {signal, {}}; }
    static Nudge type(std::string text) { return {0, std::move(text)}; }
};

struct Options {
    Stdin in = Stdin::bytes({});
    Stdout out = Stdout::Captured;
    std::vector<std::string> args;
    std::vector<std::string> env; // NAME=value, added to the inherited environment
    std::vector<std::string> unset; // names taken out of the inherited environment
    std::vector<Nudge> nudges;      // done in turn, each once the child waits
    int timeout_seconds = 30;
    // When set, the child runs under this helper (tests/peak_rss.cpp), which
    // reports the child's peak memory in Result::peak_kib.
    std::string peak_rss_helper;
    // Words put before the launcher and the program, such as a helper that
    // makes one system call fail (tests/inject_error.cpp).
    std::vector<std::string> wrapper;
    // When not 0, the child's address space is limited to this many bytes
    // (RLIMIT_AS), set after the fork: a run that needs more sees its
    // allocations fail.
    std::size_t address_space_bytes = 0;
};

// The file-status flags (O_NONBLOCK and O_APPEND) of an open file that the
// child shares with the runner, read on the runner's side before the child
// starts and after it has been reaped: a child that changed them would
// change them for whatever uses the file next. -1 where not observed.
struct SharedFlags {
    int before = -1;
    int after = -1;
};

struct Result {
    std::string out;
    std::string err;
    int err_writes = 0; // how many writes made up err
    int status = -1;    // exit status; -1 when the child did not exit normally
    int signal = 0;     // the signal that ended the child, if one did
    bool timed_out = false;
    int exec_error = 0; // the errno of a command that could not be started at all
    long long offset = -1; // for File and Descriptor stdin: the offset after the run
    long peak_kib = -1;    // with a peak_rss_helper: the child's peak resident set size
    int out_writes = -1;   // for Packets stdout: how many writes made up out
    SharedFlags in_flags;  // of stdin, except at a terminal
    SharedFlags out_flags; // of stdout, where it is a pipe, socket or file
    // At a terminal: its settings (termios) after the run differ from those
    // before, and how often, while the child ran, a group other than the
    // child's own was seen in the foreground.
    bool terminal_changed = false;
    int foreground_changes = 0;
    std::size_t nudges_done = 0;
    // Left running once the child was reaped: whether any process of the
    // child's group was, and how many of its other descendants (such as one
    // that left the group with setsid) the runner, their subreaper, had to
    // end. Both are killed.
    bool group_left = false;
    int strays = 0;
};

// What run_together saw.
struct Together {
    std::string out; // all that the shared pipe got
    int failures = 0; // runs that did not start or exit 0, and writes to stderr
    bool timed_out = false;
    int strays = 0;   // descendants left running once every run was reaped, then killed
};

// Runs the program once for each of the inputs, all at once: every run's
// stdout is one shared pipe, and each run's stdin a pipe of its own with
// its input. All are started before any input is given, so that they
// answer together.
Together run_together(const std::string& program, const std::vector<std::string>& inputs, int timeout_seconds);

// The words of A_TEST_LAUNCHER in the environment (for example
// "valgrind -q --error-exitcode=99") run first, with the program as argument;
// the peak_rss_helper and the wrapper come before them.
Result run(const std::string& program, const Options& options);

} // namespace proc
