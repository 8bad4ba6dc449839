// SPDX-License-Identifier: MIT
// The caller's world as data: each dimension of what a caller hands the
// program is a table of values, and each value carries its own rules:
// how it makes the run (proc::Options), what it needs of the platform
// (needs.h, read from the options or declared), how it changes what the
// run should do, and which values of other dimensions it cannot meet, with
// the reason, once, beside it (dimensions.cpp). The generated rows cross
// the dimensions as a covering array (covering.h): every pair of values,
// every triple of stdin, stdout and how the input ends. What a row
// expects comes from the model of the input rules (model.h) and from the
// values' rules, never from a row written by hand.
#pragma once

#include "../case.h"
#include "covering.h"

#include <cstddef>
#include <string>
#include <vector>

namespace world {

// The dimensions, in the order of a row.
enum class Dim : std::size_t {
    Stdin,       // stdin's kind
    Stdout,      // stdout's kind, and whether it is stdin's open file
    Stderr,      // stderr's kind, and whether it is stdout's open file
    Input,       // the bytes: separators, signs, ranges, lengths
    Ending,      // how and when the input ends
    Position,    // where a file stdin's offset starts, and the file's size
    Terminal,    // the controlling terminal
    Limits,      // resource limits
    Signals,     // dispositions and the mask
    Environment, // the environment
    Arguments,   // the arguments
    Writes,      // how each write is taken
};
inline constexpr std::size_t dimension_count = 12;

// What the map of the world shows of a dimension, and what the rows are
// named by.
struct Dimension {
    const char* name;  // as the map shows it
    const char* tag;   // in a row's name, before a value that is not the first
    bool always_named; // the value shows in every row's name, the first one too
    std::vector<std::string> values;
    const char* checked; // what the observers check across it
    const char* unseen;  // what no value of it reaches, or ""
};

const std::vector<Dimension>& dimensions();

// The problem that the generator solves: the sizes of the tables, the
// pairs that cannot meet, and the cores crossed at strength 3. The same
// on every platform, so that the rows and their names are too.
const covering::Problem& problem();

// Why a value cannot run on this platform or under this launcher (a need
// of its unmet, tests/platform.h), or nullptr where it can.
const char* unmet_here(covering::Value v);

// The row as it runs here: each value that cannot gives way to the first
// value of its dimension that can, and meets the others, as stand_ins
// says; empty where some value has none. So a row that a launcher cannot
// run whole still checks the pairs of its other values there.
covering::Row runnable_here(const covering::Row& row, std::string& stand_ins);

// The tables and their declarations alone, as on every platform.
const covering::Problem& declared();



// Why two values cannot meet, or nullptr where they can.
const char* exclusion(covering::Value a, covering::Value b);

// How many pairs the tables declare unable to meet, one declaration each.
std::size_t declarations();

// The generated rows, made once, in order.
const std::vector<covering::Row>& rows();

// A row's name, from its values alone: the same values give the same
// name whatever the other rows are, so one name reproduces a failure.
std::string name(const covering::Row& row);

// What a row keeps open while it runs: the sparse files of large offsets,
// given to the runner as a descriptor.
class Held {
public:
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held(Held&&) = delete;
    Held& operator=(Held&&) = delete;
    ~Held();
    int keep(int fd);

private:
    std::vector<int> fds_;
};

// The row as a Case: its options and all it should do; without the
// input's bytes where only its options are looked at.
Case make_case(const covering::Row& row, Held& held, bool bytes = true);

} // namespace world
