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
        Bytes, Endless, Closed, Path, WriteOnly, NonBlocking, File, Descriptor, Terminal, BackgroundTerminal
    };
    Kind kind = Kind::Bytes;
    std::string text; // the bytes, a prefix, a path or a file's contents
    int fd = -1;      // for Descriptor
    std::vector<Keys> keys = {}; // for Terminal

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
    // The child's controlling terminal as above, but its group in the
    // background and SIGTTIN ignored: each read fails with EIO.
    static Stdin background_terminal() { return {Kind::BackgroundTerminal, {}, -1, {}}; }
};

enum class Stdout {
    Captured,
    Closed,
    Full,       // /dev/full: every write fails with ENOSPC
    BrokenPipe, // a pipe with no reader, SIGPIPE ignored: writes fail with EPIPE
    ReaderGone, // a pipe with no reader, SIGPIPE at its default
};

struct Options {
    Stdin in = Stdin::bytes({});
    Stdout out = Stdout::Captured;
    std::vector<std::string> args;
    std::vector<std::string> env; // NAME=value, added to the inherited environment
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
};

// The words of A_TEST_LAUNCHER in the environment (for example
// "valgrind -q --error-exitcode=99") run first, with the program as argument;
// the peak_rss_helper and the wrapper come before them.
Result run(const std::string& program, const Options& options);

} // namespace proc
