// SPDX-License-Identifier: MIT
// The program the black-box tests run, and everything that a platform or a
// launcher makes it do otherwise, each with its reason: one list, shared by
// every file of tests.
#pragma once

#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>

// The program configured (A_PROGRAM), or A_TEST_PROGRAM from the environment.
inline const std::string& program()
{
    static const std::string path = [] {
        const char* chosen = std::getenv("A_TEST_PROGRAM");
        return std::string(chosen != nullptr && *chosen != '\0' ? chosen : A_PROGRAM);
    }();
    return path;
}

// Everything a Windows build (run under wine, or on Windows) does otherwise
// than a POSIX one. A program whose name ends in .exe is taken for one.
namespace windows {

inline bool active()
{
    static const bool exe = [] {
        const std::string& path = program();
        const std::string suffix = ".exe";
        return path.size() >= suffix.size() &&
               path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    }();
    return exe;
}

// The C runtime's text mode, right for a console tool there, ends each line
// on stdout and stderr with "\r\n".
inline std::string text(const std::string& lines)
{
    if (!active()) {
        return lines;
    }
    std::string result;
    for (const char c : lines) {
        if (c == '\n') {
            result += '\r';
        }
        result += c;
    }
    return result;
}

// What a row expects of a Windows build, from what it expects of a POSIX one.
template <typename Case>
Case expected(Case c)
{
    if (!active()) {
        return c;
    }
    // There is no SIGPIPE: a write to a pipe whose reader has gone just fails.
    if (c.signal == SIGPIPE) {
        c.signal = 0;
        c.status = 1;
        c.failed = "write";
        c.error = EPIPE;
    }
    // Its runtime reports a reader that has gone and a directory as stdin with EINVAL.
    if (c.error == EPIPE || c.error == EISDIR) {
        c.error = EINVAL;
    }
    c.out = text(c.out);
    return c;
}

// Why a row cannot hold on Windows, or nullptr where it can.
inline const char* cannot_run(const proc::Options& options)
{
    if (!active()) {
        return nullptr;
    }
    switch (options.in.kind) {
    case proc::Stdin::Kind::NonBlocking:
        return "Windows anonymous pipes have no non-blocking mode";
    case proc::Stdin::Kind::Closed:
        return "wine puts a descriptor of its own on a closed stdin";
    case proc::Stdin::Kind::Terminal:
    case proc::Stdin::Kind::BackgroundTerminal:
        return "wine drives a terminal as a Windows console, with no POSIX line discipline or job control";
    default:
        break;
    }
    if (!options.wrapper.empty()) {
        return "the filter misses wine's I/O: the runs go on as if no call had failed";
    }
    return nullptr;
}

// Its C runtime's text mode reads Ctrl-Z on stdin as the end of the input,
// so generated input holds it only elsewhere.
inline bool ends_input(char c)
{
    return active() && c == '\x1a';
}

// Why the file offset after a run is not checked on Windows.
inline constexpr const char* no_offset = "the Windows C runtime does not hand back what it read ahead";

} // namespace windows

// What a launcher (A_TEST_LAUNCHER) changes: every run costs many times
// more than it does natively.
namespace launcher {

// The launcher's command name, without its directory; empty for none.
inline std::string name()
{
    const char* words = std::getenv("A_TEST_LAUNCHER");
    std::string first;
    std::istringstream(words != nullptr ? words : "") >> first;
    return first.substr(first.find_last_of('/') + 1);
}

// How many generated cases each property tries, by what one run costs:
// some 2 ms natively, 0.5 s under valgrind, 20 ms under qemu, 0.1 s under
// wine. Each property stays within a few seconds wherever it runs.
inline int cases()
{
    const std::string n = name();
    if (n.empty()) {
        return 100;
    }
    if (n == "valgrind") {
        return 15;
    }
    if (n.compare(0, 5, "qemu-") == 0) {
        return 40;
    }
    if (n == "wine") {
        return 25;
    }
    return 15;
}

} // namespace launcher
