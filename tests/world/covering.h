// SPDX-License-Identifier: MIT
// A covering array: rows that give each dimension one of its values, so
// that every pair of values from two dimensions meets in some row, and
// every triple from the dimensions named as a core, unless the values
// cannot meet. Which ones cannot is the caller's to say, a pair at a time
// (tests/world/dimensions.h declares each beside its values); a pair or
// triple that no row can hold because of them is implied, and counted
// apart. The generator is greedy and deterministic: the same problem
// gives the same rows, in the same order, on every machine.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace covering {

// One value of one dimension, by their indices.
struct Value {
    std::size_t dimension;
    std::size_t value;
};

// A value for each dimension, by index.
using Row = std::vector<std::size_t>;

struct Problem {
    std::vector<std::size_t> sizes; // how many values each dimension has
    // Whether two values of different dimensions can be in one row.
    std::function<bool(Value, Value)> can_meet;
    // Dimensions whose every triple of values is covered, not only pairs;
    // where `wanted` is set, only the triples it takes.
    std::vector<std::array<std::size_t, 3>> cores;
    std::function<bool(const std::vector<Value>&)> wanted;
};

// The rows, in the order made: each holds at least one pair or triple
// that the rows before it did not.
std::vector<Row> generate(const Problem& problem);

// What a set of rows covers of a problem. Each figure counts pairs of
// values (or triples, for the cores) across distinct dimensions.
struct Coverage {
    std::size_t pairs = 0;       // every pair of values of two dimensions
    std::size_t impossible = 0;  // of those, declared unable to meet
    std::size_t implied = 0;     // able to meet, but in no row that the declarations allow
    std::size_t covered = 0;     // met in some row
    std::size_t triples = 0;     // every triple of the cores
    std::size_t triples_possible = 0;
    std::size_t triples_covered = 0;
    std::vector<std::vector<Value>> missing;     // possible, and in no row
    std::vector<std::vector<Value>> unsound;     // a row holds a pair declared impossible
    std::vector<std::vector<Value>> implied_ones; // the implied pairs, to show
};

Coverage measure(const Problem& problem, const std::vector<Row>& rows);

// Whether some full row that the declarations allow holds these values.
bool completable(const Problem& problem, const std::vector<Value>& fixed);

// The first such row, each other dimension at its lowest index that
// allows one; empty where there is none.
Row completed(const Problem& problem, const std::vector<Value>& fixed);

} // namespace covering
