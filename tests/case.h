// SPDX-License-Identifier: MIT
// What a row of the black-box tests holds: one run of the program, with
// everything it should do, as on Linux with glibc and libstdc++
// (tests/platform.h says what differs elsewhere).
#pragma once

#include "needs.h"
#include "process.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

struct Case {
    std::string name;
    proc::Options options;
    std::string out;
    const char* failed = nullptr; // "read" or "write": the one diagnostic expected
    int error = 0;                // its errno, as a POSIX system reports it
    int status = 0;               // its exit status; -1 where a signal ends it
    int signal = 0;        // the signal that should end the run, if any
    long long offset = -1; // where a file as stdin is left; -1: not checked
    std::optional<std::string> left; // what the next reader of stdin gets; unset: not checked
    std::vector<int> stops;          // the signals that stop the run on its way, in turn
    Needs also_needs;                // what it needs that its options do not tell (needs.h)
};

inline Needs needs(const Case& c)
{
    Needs found = needs(c.options);
    return found.add(c.also_needs);
}

// Found by GoogleTest, which shows a row by its name.
inline std::ostream& operator<<(std::ostream& os, const Case& c)
{
    return os << c.name;
}

// Each "\n" as "\r\n": a terminal shows a line end so, and the Windows
// runtime's text mode writes one so.
inline std::string crlf(const std::string& lines)
{
    std::string result;
    for (const char c : lines) {
        if (c == '\n') {
            result += '\r';
        }
        result += c;
    }
    return result;
}
