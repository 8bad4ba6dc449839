// SPDX-License-Identifier: MIT
// The generator of covering arrays (covering.h), checked on its own.
#include "covering.h"

#include <gtest/gtest.h>

namespace {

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
}

} // namespace
