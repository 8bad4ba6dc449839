// SPDX-License-Identifier: MIT
// The black-box tests of the program: the rows (tables.cpp), the crossings
// of stream kinds (crossings.cpp), the whole-run tests (whole_runs.cpp) and
// the map of what they cover (world.cpp). The program is the one
// configured (A_PROGRAM), or A_TEST_PROGRAM from the environment.
#include "platform.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

// `a_tests --platform-differences` prints the table of tests/platform.h,
// which the README's Platforms table must show (tests/platforms.sh).
int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--platform-differences") {
        platform::print(std::cout);
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
