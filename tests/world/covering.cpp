// SPDX-License-Identifier: MIT
// The greedy generator of tests/world/covering.h: for each set of
// dimensions, take the first tuple (triple of a core, then pair) that no
// row holds yet, fix its values, then give each other dimension, in
// order, the value that completes the most uncovered tuples with the
// values fixed so far, the lowest index on a tie, among those that keep
// the row completable; of these candidate rows, keep the one that covers
// most. No randomness: ties and orders are all by index.
#include "covering.h"

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

namespace covering {
namespace {

// A tuple as (dimension, value) pairs in increasing order of dimension.
using Tuple = std::vector<std::pair<std::size_t, std::size_t>>;

constexpr std::size_t unset = static_cast<std::size_t>(-1);

// Either way round: the caller's predicate need not be symmetric.
bool allowed(const Problem& problem, Value a, Value b)
{
    return problem.can_meet(a, b) && problem.can_meet(b, a);
}

bool meets(const Problem& problem, const std::vector<Value>& values)
{
    for (std::size_t i = 0; i < values.size(); ++i) {
        for (std::size_t j = i + 1; j < values.size(); ++j) {
            if (!allowed(problem, values[i], values[j])) {
                return false;
            }
        }
    }
    return true;
}

// Whether value v of dimension d can join the values set in row.
bool fits(const Problem& problem, const Row& row, std::size_t d, std::size_t v)
{
    for (std::size_t other = 0; other < row.size(); ++other) {
        if (other != d && row[other] != unset && !allowed(problem, {d, v}, {other, row[other]})) {
            return false;
        }
    }
    return true;
}

// Depth first, dimensions in order: a full row from the values set, or
// false with those values alone still set.
bool complete(const Problem& problem, Row& row)
{
    std::vector<std::size_t> free;
    for (std::size_t d = 0; d < row.size(); ++d) {
        if (row[d] == unset) {
            free.push_back(d);
        }
    }
    // The next value to try for each free dimension, deepest last.
    std::vector<std::size_t> next(free.size(), 0);
    std::size_t level = 0;
    while (level < free.size()) {
        const std::size_t d = free[level];
        row[d] = unset;
        while (next[level] < problem.sizes[d] && row[d] == unset) {
            const std::size_t v = next[level]++;
            if (fits(problem, row, d, v)) {
                row[d] = v;
            }
        }
        if (row[d] != unset) {
            ++level;
            if (level < free.size()) {
                next[level] = 0;
            }
        } else if (level == 0) {
            return false;
        } else {
            --level;
        }
    }
    return true;
}

bool completable_row(const Problem& problem, Row row)
{
    return complete(problem, row);
}

Row with(const Problem& problem, const std::vector<Value>& fixed)
{
    Row row(problem.sizes.size(), unset);
    for (const Value& v : fixed) {
        row[v.dimension] = v.value;
    }
    return row;
}

// Every pair of every two dimensions, then every triple of each core, in
// order; each with whether the declarations allow it in some row.
struct Tuples {
    std::vector<Tuple> pairs;
    std::vector<Tuple> triples;
};

std::vector<Value> values_of(const Tuple& t)
{
    std::vector<Value> values;
    values.reserve(t.size());
    for (const auto& [d, v] : t) {
        values.push_back({d, v});
    }
    return values;
}

Tuples every_tuple(const Problem& problem)
{
    Tuples all;
    const std::size_t n = problem.sizes.size();
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = a + 1; b < n; ++b) {
            for (std::size_t va = 0; va < problem.sizes[a]; ++va) {
                for (std::size_t vb = 0; vb < problem.sizes[b]; ++vb) {
                    all.pairs.push_back({{a, va}, {b, vb}});
                }
            }
        }
    }
    for (std::array<std::size_t, 3> core : problem.cores) {
        std::sort(core.begin(), core.end());
        if (core[0] == core[1] || core[1] == core[2] || core[2] >= n) {
            throw std::invalid_argument("a core names three distinct dimensions");
        }
        for (std::size_t va = 0; va < problem.sizes[core[0]]; ++va) {
            for (std::size_t vb = 0; vb < problem.sizes[core[1]]; ++vb) {
                for (std::size_t vc = 0; vc < problem.sizes[core[2]]; ++vc) {
                    Tuple t = {{core[0], va}, {core[1], vb}, {core[2], vc}};
                    if (!problem.wanted || problem.wanted(values_of(t))) {
                        all.triples.push_back(std::move(t));
                    }
                }
            }
        }
    }
    return all;
}

bool holds(const Row& row, const Tuple& t)
{
    return std::all_of(t.begin(), t.end(), [&row](const auto& dv) { return row[dv.first] == dv.second; });
}

} // namespace

bool completable(const Problem& problem, const std::vector<Value>& fixed)
{
    return meets(problem, fixed) && completable_row(problem, with(problem, fixed));
}

Row completed(const Problem& problem, const std::vector<Value>& fixed)
{
    Row row = with(problem, fixed);
    return meets(problem, fixed) && complete(problem, row) ? row : Row();
}

std::vector<Row> generate(const Problem& problem)
{
    const std::size_t n = problem.sizes.size();
    // Each tuple has a number: the pairs of dimensions a < b in order, then
    // the cores, each a block of its values' products.
    std::vector<std::vector<std::size_t>> pair_at(n, std::vector<std::size_t>(n, 0));
    std::size_t count = 0;
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = a + 1; b < n; ++b) {
            pair_at[a][b] = count;
            count += problem.sizes[a] * problem.sizes[b];
        }
    }
    std::vector<std::array<std::size_t, 3>> cores = problem.cores;
    std::vector<std::size_t> core_at;
    for (std::array<std::size_t, 3>& core : cores) {
        std::sort(core.begin(), core.end());
        core_at.push_back(count);
        count += problem.sizes[core[0]] * problem.sizes[core[1]] * problem.sizes[core[2]];
    }
    const auto pair_id = [&](std::size_t a, std::size_t va, std::size_t b, std::size_t vb) {
        if (a > b) {
            std::swap(a, b);
            std::swap(va, vb);
        }
        return pair_at[a][b] + va * problem.sizes[b] + vb;
    };
    const auto triple_id = [&](std::size_t k, const Row& row) {
        const std::array<std::size_t, 3>& core = cores[k];
        return core_at[k] + (row[core[0]] * problem.sizes[core[1]] + row[core[1]]) * problem.sizes[core[2]] +
               row[core[2]];
    };
    const auto id_of = [&](const Tuple& t) {
        if (t.size() == 2) {
            return pair_id(t[0].first, t[0].second, t[1].first, t[1].second);
        }
        Row row(n, 0);
        std::array<std::size_t, 3> dims{};
        for (std::size_t i = 0; i < 3; ++i) {
            dims[i] = t[i].first;
            row[t[i].first] = t[i].second;
        }
        const auto k = static_cast<std::size_t>(std::find(cores.begin(), cores.end(), dims) - cores.begin());
        return triple_id(k, row);
    };

    const Tuples all = every_tuple(problem);
    std::vector<char> uncovered(count, 0);
    std::size_t left = 0;
    // Triples first: they are the harder to gather, and each holds pairs.
    std::vector<Tuple> order;
    for (const std::vector<Tuple>* list : {&all.triples, &all.pairs}) {
        for (const Tuple& t : *list) {
            const std::size_t id = id_of(t);
            if (uncovered[id] == 0 && completable(problem, values_of(t))) {
                uncovered[id] = 1;
                ++left;
                order.push_back(t);
            }
        }
    }
    // How many uncovered tuples value v of dimension d completes, with the
    // values set in row.
    const auto gain = [&](Row& row, std::size_t d, std::size_t v) {
        std::size_t found = 0;
        for (std::size_t other = 0; other < n; ++other) {
            if (other != d && row[other] != unset) {
                found += uncovered[pair_id(d, v, other, row[other])] != 0 ? std::size_t{1} : std::size_t{0};
            }
        }
        row[d] = v;
        for (std::size_t k = 0; k < cores.size(); ++k) {
            const std::array<std::size_t, 3>& core = cores[k];
            const bool in_core = std::find(core.begin(), core.end(), d) != core.end();
            const bool set = std::all_of(core.begin(), core.end(), [&row](std::size_t c) { return row[c] != unset; });
            if (in_core && set) {
                found += uncovered[triple_id(k, row)] != 0 ? std::size_t{1} : std::size_t{0};
            }
        }
        row[d] = unset;
        return found;
    };
    // The dimensions with more values first: their pairs are the most.
    std::vector<std::size_t> by_size(n);
    for (std::size_t d = 0; d < n; ++d) {
        by_size[d] = d;
    }
    std::stable_sort(by_size.begin(), by_size.end(),
                     [&problem](std::size_t a, std::size_t b) { return problem.sizes[a] > problem.sizes[b]; });
    std::vector<Row> rows;
    std::size_t next = 0;
    while (left > 0) {
        while (uncovered[id_of(order[next])] == 0) {
            ++next;
        }
        Row row = with(problem, values_of(order[next]));
        for (const std::size_t d : by_size) {
            if (row[d] != unset) {
                continue;
            }
            std::optional<std::size_t> best;
            std::size_t best_gain = 0;
            for (std::size_t v = 0; v < problem.sizes[d]; ++v) {
                if (!fits(problem, row, d, v)) {
                    continue;
                }
                const std::size_t g = gain(row, d, v);
                if (best && g <= best_gain) {
                    continue;
                }
                row[d] = v;
                if (completable_row(problem, row)) {
                    best = v;
                    best_gain = g;
                }
                row[d] = unset;
            }
            if (!best) {
                throw std::logic_error("a completable row could not be completed");
            }
            row[d] = *best;
        }
        const auto cover = [&](std::size_t id) {
            if (uncovered[id] != 0) {
                uncovered[id] = 0;
                --left;
            }
        };
        for (std::size_t a = 0; a < n; ++a) {
            for (std::size_t b = a + 1; b < n; ++b) {
                cover(pair_id(a, row[a], b, row[b]));
            }
        }
        for (std::size_t k = 0; k < cores.size(); ++k) {
            cover(triple_id(k, row));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

Coverage measure(const Problem& problem, const std::vector<Row>& rows)
{
    Coverage c;
    const Tuples all = every_tuple(problem);
    const auto in_some_row = [&rows](const Tuple& t) {
        return std::any_of(rows.begin(), rows.end(), [&t](const Row& row) { return holds(row, t); });
    };
    for (const Tuple& t : all.pairs) {
        ++c.pairs;
        const std::vector<Value> values = values_of(t);
        const bool met = in_some_row(t);
        if (!meets(problem, values)) {
            ++c.impossible;
            if (met) {
                c.unsound.push_back(values);
            }
        } else if (!completable(problem, values)) {
            ++c.implied;
            c.implied_ones.push_back(values);
        } else if (met) {
            ++c.covered;
        } else {
            c.missing.push_back(values);
        }
    }
    for (const Tuple& t : all.triples) {
        ++c.triples;
        const std::vector<Value> values = values_of(t);
        if (!completable(problem, values)) {
            continue;
        }
        ++c.triples_possible;
        if (in_some_row(t)) {
            ++c.triples_covered;
        } else {
            c.missing.push_back(values);
        }
    }
    return c;
}

} // namespace covering
