// SPDX-License-Identifier: MIT
// The generated rows of the caller's world (dimensions.h): each one run of
// the program through the shared check, under the system-call filter and
// every observer, named by its values, so that
// --gtest_filter='World/Generated.UnderEveryObserver/NAME' runs it again.
#include "dimensions.h"
#include "rows/check.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

class Generated : public testing::TestWithParam<std::size_t> {};

TEST_P(Generated, UnderEveryObserver)
{
    world::Held held;
    std::string stand_ins;
    const covering::Row row = world::runnable_here(world::rows().at(GetParam()), stand_ins);
    if (row.empty()) {
        GTEST_SKIP() << "no value of a dimension can run here: " << stand_ins;
    }
    if (!stand_ins.empty()) {
        rows::note("run with a stand-in", stand_ins);
    }
    const std::string reason = rows::check(world::make_case(row, held));
    if (!reason.empty()) {
        GTEST_SKIP() << reason;
    }
}

INSTANTIATE_TEST_SUITE_P(World, Generated, testing::Range<std::size_t>(0, world::rows().size()),
                         [](const testing::TestParamInfo<std::size_t>& row) {
                             return world::name(world::rows().at(row.param));
                         });

} // namespace
