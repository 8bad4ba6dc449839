// Runs a program as a child process with chosen standard streams and
// reports what it wrote and how it ended.
#pragma once

#include <string>
#include <vector>

namespace proc {

struct Stdin {
    enum class Kind { Bytes, Endless, Closed, Path };
    Kind kind = Kind::Bytes;
    std::string text; // the bytes, the prefix of an endless stream, or a path

    static Stdin bytes(std::string text) { return {Kind::Bytes, std::move(text)}; }
    // The prefix, then NUL bytes for as long as the child keeps its stdin open.
    static Stdin endless(std::string prefix) { return {Kind::Endless, std::move(prefix)}; }
    static Stdin closed() { return {Kind::Closed, {}}; }
    static Stdin path(std::string path) { return {Kind::Path, std::move(path)}; }
};

enum class Stdout {
    Captured,
    Closed,
    Full,       // /dev/full: every write fails with ENOSPC
    BrokenPipe, // a pipe with no reader, SIGPIPE ignored: writes fail with EPIPE
};

struct Options {
    Stdin in = Stdin::bytes({});
    Stdout out = Stdout::Captured;
    std::vector<std::string> args;
    std::vector<std::string> env; // NAME=value, added to the inherited environment
    int timeout_seconds = 30;
};

struct Result {
    std::string out;
    std::string err;
    int status = -1; // exit status; -1 when the child did not exit normally
    int signal = 0;  // the signal that ended the child, if one did
    bool timed_out = false;
};

// The words of A_TEST_LAUNCHER in the environment (for example
// "valgrind -q --error-exitcode=99") run first, with the program as argument.
Result run(const std::string& program, const Options& options);

} // namespace proc
