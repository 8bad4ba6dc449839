// SPDX-License-Identifier: MIT
// The generated rows cover the world: every pair of values of two
// dimensions meets in a row, and every triple of the core, unless the
// tables declare that they cannot meet. The figures are printed, and the
// generator is checked on its own: the same rows every time, and a value
// added to any one dimension crossed with every value of the others.
#include "covering.h"
#include "dimensions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <set>
#include <string>

namespace {

std::string shown(const std::vector<covering::Value>& values)
{
    std::string text;
    for (const covering::Value& v : values) {
        const world::Dimension& d = world::dimensions().at(v.dimension);
        text += (text.empty() ? "" : " with ") + std::string(d.name) + " " + d.values.at(v.value);
    }
    return text;
}

TEST(World, EveryPairIsCoveredOrDeclaredImpossible)
{
    const auto start = std::chrono::steady_clock::now();
    const std::vector<covering::Row>& rows = world::rows();
    const auto made = std::chrono::steady_clock::now();
    const covering::Coverage c = covering::measure(world::problem(), rows);
    std::size_t values = 0;
    std::size_t unmet = 0;
    for (std::size_t d = 0; d < world::dimensions().size(); ++d) {
        const world::Dimension& dim = world::dimensions()[d];
        values += dim.values.size();
        for (std::size_t v = 0; v < dim.values.size(); ++v) {
            if (const char* reason = world::unmet_here({d, v})) {
                ++unmet;
                std::cout << "runs as a stand-in here: " << dim.name << " " << dim.values[v] << ", " << reason
                          << "\n";
            }
        }
    }
    std::cout << "dimensions " << world::dimensions().size() << ", values " << values << ", pairs " << c.pairs
              << ", declared impossible " << c.impossible << " (by " << world::declarations()
              << " declarations; " << unmet << " values run as a stand-in here), implied by them " << c.implied
              << ", covered " << c.covered
              << "; triples of the cores " << c.triples << ", possible " << c.triples_possible << ", covered "
              << c.triples_covered << "; rows " << rows.size() << ", made in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(made - start).count() << " ms\n";
    for (const auto& implied : c.implied_ones) {
        std::cout << "implied impossible: " << shown(implied) << "\n";
    }
    for (const auto& missing : c.missing) {
        ADD_FAILURE() << "in no row, and not declared impossible: " << shown(missing);
    }
    for (const auto& unsound : c.unsound) {
        ADD_FAILURE() << "a row holds a pair declared impossible: " << shown(unsound);
    }
    EXPECT_EQ(c.covered + c.impossible + c.implied, c.pairs);
    EXPECT_EQ(c.triples_covered, c.triples_possible);
}

// Rows and names are the same on every run, and no two rows share a name.
TEST(World, RowsAndTheirNamesAreStable)
{
    const std::vector<covering::Row> again = covering::generate(world::problem());
    EXPECT_EQ(again, world::rows());
    std::set<std::string> names;
    for (const covering::Row& row : world::rows()) {
        EXPECT_TRUE(names.insert(world::name(row)).second) << "two rows named " << world::name(row);
    }
}

// A value added to one dimension, and to nothing else, meets every value
// of every other dimension that can be in a row here: the generator
// crosses it without being told. Shown for each dimension in turn, the new
// value able to meet all.
TEST(World, ANewValueOfAnyDimensionIsCrossedWithEveryOther)
{
    const covering::Problem& base = world::problem();
    for (std::size_t d = 0; d < base.sizes.size(); ++d) {
        covering::Problem grown = base;
        const std::size_t added = grown.sizes[d]++;
        grown.can_meet = [&base, d, added](covering::Value a, covering::Value b) {
            return (a.dimension == d && a.value == added) || (b.dimension == d && b.value == added) ||
                   base.can_meet(a, b);
        };
        const std::vector<covering::Row> rows = covering::generate(grown);
        const covering::Coverage c = covering::measure(grown, rows);
        EXPECT_TRUE(c.missing.empty()) << world::dimensions()[d].name << ": " << c.missing.size() << " missing";
        for (std::size_t other = 0; other < base.sizes.size(); ++other) {
            for (std::size_t v = 0; other != d && v < base.sizes[other]; ++v) {
                // Not a value that cannot run here, in no row at all.
                if (!covering::completable(grown, {{d, added}, {other, v}})) {
                    continue;
                }
                const bool met = std::any_of(rows.begin(), rows.end(), [&](const covering::Row& row) {
                    return row[d] == added && row[other] == v;
                });
                EXPECT_TRUE(met) << "a new value of " << world::dimensions()[d].name << " never meets "
                                 << world::dimensions()[other].name << " " << world::dimensions()[other].values[v];
            }
        }
    }
}

// The generator on a problem small enough to check by hand: four
// dimensions of three values, one pair declared impossible, which no row
// holds; the 3 x 3 pairs of two dimensions less that one need 8 rows.
TEST(World, TheGeneratorCoversASmallProblem)
{
    covering::Problem p;
    p.sizes = {3, 3, 3, 3};
    p.can_meet = [](covering::Value a, covering::Value b) {
        return !(a.dimension == 0 && a.value == 0 && b.dimension == 1 && b.value == 0);
    };
    const std::vector<covering::Row> rows = covering::generate(p);
    const covering::Coverage c = covering::measure(p, rows);
    EXPECT_GE(rows.size(), 8U);
    EXPECT_LE(rows.size(), 12U);
    EXPECT_EQ(c.pairs, 54U);
    EXPECT_EQ(c.impossible, 1U);
    EXPECT_EQ(c.covered, 53U);
    EXPECT_TRUE(c.missing.empty());
    EXPECT_TRUE(c.unsound.empty());
    p.cores = {{0, 1, 2}};
    const covering::Coverage three = covering::measure(p, covering::generate(p));
    EXPECT_EQ(three.triples, 27U);
    EXPECT_EQ(three.triples_possible, 24U);
    EXPECT_EQ(three.triples_covered, 24U);
    // Only the triples whose third value is the first.
    p.wanted = [](const std::vector<covering::Value>& triple) { return triple[2].value == 0; };
    const covering::Coverage some = covering::measure(p, covering::generate(p));
    EXPECT_EQ(some.triples, 9U);
    EXPECT_EQ(some.triples_possible, 8U);
    EXPECT_EQ(some.triples_covered, 8U);
}

} // namespace
