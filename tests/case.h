// SPDX-License-Identifier: MIT
// What a row of the black-box tests holds: one run of the program, with
// everything it should do, as on Linux with glibc and libstdc++
// (tests/platform.h says what differs elsewhere).
#pragma once

#include "needs.h"
#include "process.h"

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// The call whose failure a run reports in its one diagnostic line: a read
// (of stdin, or the seek that hands back what it read ahead) or a write.
enum class Failed { none, read, write };

// The word of the diagnostic ("a: read error: ..."), which is also the
// call that tests/inject_error.cpp makes fail.
inline const char* call_name(Failed call)
{
    switch (call) {
    case Failed::read:
        return "read";
    case Failed::write:
        return "write";
    case Failed::none:
        break;
    }
    return "";
}

struct Case {
    std::string name;
    proc::Options options;
    std::string out;
    Failed failed = Failed::none; // the one diagnostic expected
    bool diagnostic_lost = false; // its write fails too (a file stderr past its size limit): none is read back
    int error = 0;                // its errno, as a POSIX system reports it
    int status = 0;               // its exit status; -1 where a signal ends it
    int signal = 0;        // the signal that should end the run, if any
    long long offset = -1; // where a file as stdin is left; -1: not checked
    long long out_offset = -1; // where a regular file as stdout is left; -1: not checked
    // Where stdout is a file that holds bytes before the run: what the
    // numbers took of stdin (-1: not known). `out` is then the line as
    // the program writes it here, until written_in_place makes it all that
    // the file holds after the run.
    std::optional<long long> in_place;
    std::optional<std::string> left; // what the next reader of stdin gets; unset: not checked
    std::vector<int> stops;          // the signals that stop the run on its way, in turn
    Needs also_needs;                // what it needs that its options do not tell (needs.h)
};

inline Needs needs(const Case& c)
{
    Needs found = needs(c.options);
    return found.add(c.also_needs);
}

// The run fails at this call with this errno: one diagnostic, status 1.
// The one place that sets them, for the rows and for the platforms'
// adjustments (tests/platform.h) alike.
inline Case failing(Case c, Failed call, int error)
{
    c.failed = call;
    c.error = error;
    c.status = 1;
    c.signal = 0;
    return c;
}

// The run is ended by this signal, silently. A diagnostic it was writing
// when the signal came stays expected of it, as the count of writes shows.
inline Case ended_by(Case c, int signal)
{
    c.status = -1;
    c.signal = signal;
    return c;
}

// What a row of Case::in_place expects, from its line: the line goes
// over the bytes at stdout's offset, past the end the file grows, and
// every other byte stays. On the file of stdin as one open file, the
// offset is where the numbers end, as the read-ahead was handed back
// before the answer; opened again, it is the file's start. A file stdin
// is left where the numbers end, or the line on one open file, and its
// next reader reads the file as the line left it; `handed_back`: the
// read-ahead is handed back here, so that what it gets is known.
inline Case written_in_place(Case c, bool handed_back)
{
    if (!c.in_place) {
        return c;
    }
    const long long taken = *c.in_place;
    c.in_place.reset();
    const proc::Stdin& in = c.options.in;
    const proc::Stdout out = c.options.out;
    const bool shared = out == proc::Stdout::StdinFile;
    if (shared && taken < 0) {
        c.out = in.text.str(); // no line, and the shared offset is not known
        return c;
    }
    const std::string line = c.out;
    std::string file = out == proc::Stdout::Overwritten ? proc::held_data : in.text.str();
    std::size_t at = 0;
    if (out == proc::Stdout::Overwritten) {
        at = proc::held_at;
    } else if (shared) {
        at = in.at + static_cast<std::size_t>(taken);
    }
    file.replace(at, line.size(), line);
    c.out = file;
    const std::size_t past_the_line = at + line.size();
    c.out_offset = static_cast<long long>(past_the_line);
    if (in.kind == proc::Stdin::Kind::File && taken >= 0) {
        const std::string& read_on = out == proc::Stdout::Overwritten ? in.text.str() : file;
        const std::size_t next = shared ? past_the_line : in.at + static_cast<std::size_t>(taken);
        c.offset = static_cast<long long>(next);
        c.left = handed_back ? std::optional<std::string>(read_on.substr(next)) : std::nullopt;
    }
    return c;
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
