// SPDX-License-Identifier: MIT
// The caller's world, as the rows cover it: a map made from the tables of
// tests/world/dimensions.cpp, each dimension with its values and how many
// generated rows hold each, and beside them the rows written by hand that
// reach past a table, each by its exact name. The tests hold the map to
// the rows that exist, and every kind of stream that the runner makes to
// a row that uses it.
#include "process.h"
#include "world/dimensions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace {

using world::Dim;

// What a dimension's hand-written rows reach beyond its table, and the
// rows, by their full names.
struct Beyond {
    Dim dimension;
    const char* what;
    std::vector<const char*> rows;
};

const std::vector<Beyond> beyond = {
    {Dim::Stdin, "keys typed one group after another, with pauses; a terminal in raw mode",
     {"Terminal/Run.BehavesAsExpected/two_lines", "Terminal/Run.BehavesAsExpected/raw_mode_key_by_key"}},
    {Dim::Stdin, "a terminal read from a background process group",
     {"Terminal/Run.BehavesAsExpected/background_group_reading",
      "Signals/Run.BehavesAsExpected/started_in_the_background_then_fg"}},
    {Dim::Stdin, "the caller's own descriptor of a file, read by runs one after another",
     {"LeftUnread.SuccessiveRunsTakeSuccessivePairs"}},
    {Dim::Stdout, "a full pipe never drained, where a signal ends the write",
     {"Signals/Run.BehavesAsExpected/sigint_while_writing_to_a_full_pipe"}},
    {Dim::Stdout, "stderr on stdout's terminal",
     {"Streams/Streams.EverySampleUnderEveryObserver/pipe_to_terminal_with_stderr"}},
    {Dim::Stdout, "many runs on one pipe", {"Together.ManyRunsIntoOnePipeKeepEveryLine"}},
    {Dim::Stdout, "a file written in place by the longest line, or past the first buffer of stdin's file",
     {"InPlace/Run.BehavesAsExpected/longest_line_over_held_data",
      "InPlace/Run.BehavesAsExpected/one_open_file_at_an_offset_past_a_buffer",
      "InPlace/Run.BehavesAsExpected/opened_twice_across_a_buffer"}},
    {Dim::Input, "every length of answer, numbers of 63 to 4097 characters, and the inputs of the properties",
     {"DigitCounts/Run.BehavesAsExpected/answer_minus_1000000000",
      "LongNumbers/Run.BehavesAsExpected/both_of_4097_characters"}},
    {Dim::Limits, "RLIMIT_AS; RLIMIT_FSIZE reached in the middle of the line",
     {"Memory.LongNumberUnderAnAddressSpaceLimit", "Limits/Run.BehavesAsExpected/file_size_limit_mid_line"}},
    {Dim::Signals, "signals sent while it reads or writes; stopped and continued; job control",
     {"Signals/Run.BehavesAsExpected/sigint", "Signals/Run.BehavesAsExpected/stopped_and_continued",
      "Signals/Run.BehavesAsExpected/ctrl_z_then_bg_then_fg"}},
    {Dim::Arguments, "an argument of 100000 characters", {"Arguments/Run.BehavesAsExpected/very_long"}},
    {Dim::Ending, "a failure injected at the read, or at the seek that hands back the read-ahead",
     {"InjectedErrors/Run.BehavesAsExpected/read_fails", "InjectedErrors/Run.BehavesAsExpected/give_back_fails"}},
    {Dim::Writes, "the Nth write failing, for every N a run reaches",
     {"EveryCallInTurn/Sweeps.TheNthCallFailsForEveryN/write_the_line"}},
};

// Where each kind of stream is used: nothing where the tables make it, or
// the rows that do; `known` is false past the last enumerator. The switch
// names every enumerator, so the compiler names a new one left out.
struct Uses {
    bool known = true;
    std::vector<const char*> rows;
};

Uses uses(proc::Stdin::Kind kind)
{
    using Kind = proc::Stdin::Kind;
    switch (kind) {
    case Kind::Bytes:
    case Kind::Endless:
    case Kind::Closed:
    case Kind::Path:
    case Kind::WriteOnly:
    case Kind::NonBlocking:
    case Kind::File:
    case Kind::Descriptor:
    case Kind::Terminal:
    case Kind::Held:
    case Kind::Fifo:
    case Kind::Socket:
    case Kind::SocketReset:
        return {};
    case Kind::BackgroundTerminal:
        return {true, {"Terminal/Run.BehavesAsExpected/background_group_reading"}};
    }
    return {false, {}};
}

Uses uses(proc::Stdout kind)
{
    using proc::Stdout;
    switch (kind) {
    case Stdout::Captured:
    case Stdout::Closed:
    case Stdout::Full:
    case Stdout::BrokenPipe:
    case Stdout::ReaderGone:
    case Stdout::FullNonBlocking:
    case Stdout::FullThenDrained:
    case Stdout::File:
    case Stdout::Append:
    case Stdout::Socket:
    case Stdout::StdinSocket:
    case Stdout::Terminal:
    case Stdout::DevNull:
    case Stdout::Overwritten:
    case Stdout::StdinFile:
    case Stdout::StdinFileReopened:
        return {};
    // Every row whose answer goes to a pipe runs again with it (rows/check.cpp).
    case Stdout::Packets:
        return {true, {"Separators/Run.BehavesAsExpected/blank"}};
    case Stdout::FullHeld:
        return {true, {"Signals/Run.BehavesAsExpected/sigint_while_writing_to_a_full_pipe"}};
    }
    return {false, {}};
}

Uses uses(proc::Stderr kind)
{
    using proc::Stderr;
    switch (kind) {
    case Stderr::Packets:
    case Stderr::Pipe:
    case Stderr::Closed:
    case Stderr::Full:
    case Stderr::FullNonBlocking:
    case Stderr::BrokenPipe:
    case Stderr::ReaderGone:
    case Stderr::File:
    case Stderr::Append:
    case Stderr::Socket:
    case Stderr::Terminal:
    case Stderr::Shared:
        return {};
    }
    return {false, {}};
}

// Every test's full name, as --gtest_filter takes it.
std::set<std::string> every_test()
{
    std::set<std::string> names;
    const testing::UnitTest& tests = *testing::UnitTest::GetInstance();
    for (int i = 0; i < tests.total_test_suite_count(); ++i) {
        const testing::TestSuite& suite = *tests.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            names.insert(std::string(suite.name()) + "." + suite.GetTestInfo(j)->name());
        }
    }
    return names;
}

// The map, printed, and every row it names there by its exact name.
TEST(World, EveryDimensionNamesRowsThatExist)
{
    const std::set<std::string> names = every_test();
    const std::vector<covering::Row>& rows = world::rows();
    for (std::size_t d = 0; d < world::dimensions().size(); ++d) {
        const world::Dimension& dim = world::dimensions()[d];
        EXPECT_FALSE(dim.values.empty()) << dim.name;
        std::cout << dim.name << ":";
        for (std::size_t v = 0; v < dim.values.size(); ++v) {
            std::size_t held = 0;
            for (const covering::Row& row : rows) {
                if (row[d] == v) {
                    ++held;
                    EXPECT_EQ(names.count("World/Generated.UnderEveryObserver/" + world::name(row)), 1U)
                        << "no generated row " << world::name(row);
                }
            }
            std::cout << (v == 0 ? " " : "; ") << dim.values[v] << " (" << held << " rows)";
        }
        std::cout << ".\n  checked: " << dim.checked << "\n";
        for (const Beyond& b : beyond) {
            if (static_cast<std::size_t>(b.dimension) != d) {
                continue;
            }
            std::cout << "  beyond the table: " << b.what << ":";
            for (const char* const row : b.rows) {
                std::cout << " " << row;
                EXPECT_EQ(names.count(row), 1U) << dim.name << ": no row named exactly " << row;
            }
            std::cout << "\n";
        }
        if (*dim.unseen != '\0') {
            std::cout << "  not reached: " << dim.unseen << "\n";
        }
    }
}

// Every kind of stdin, stdout and stderr that the runner makes is made by
// a value of the tables, in the first row that holds it, or by the rows
// named for it, which exist.
TEST(World, EveryStreamKindIsUsed)
{
    const std::set<std::string> names = every_test();
    std::set<int> in;
    std::set<int> out;
    std::set<int> err;
    const covering::Problem& tables = world::declared();
    for (std::size_t d = 0; d < tables.sizes.size(); ++d) {
        for (std::size_t v = 0; v < tables.sizes[d]; ++v) {
            world::Held held;
            const Case c = world::make_case(covering::completed(tables, {{d, v}}), held, false);
            in.insert(static_cast<int>(c.options.in.kind));
            out.insert(static_cast<int>(c.options.out));
            err.insert(static_cast<int>(c.options.err));
        }
    }
    const auto each = [&names](const char* stream, int kind, const std::set<int>& made, const Uses& u) {
        if (!u.known) {
            return false;
        }
        if (u.rows.empty()) {
            EXPECT_EQ(made.count(kind), 1U) << stream << " kind " << kind << " is made by no value of the tables";
        }
        for (const char* const row : u.rows) {
            EXPECT_EQ(names.count(row), 1U) << stream << " kind " << kind << ": no row named exactly " << row;
        }
        return true;
    };
    int kinds = 0;
    for (int k = 0; each("stdin", k, in, uses(static_cast<proc::Stdin::Kind>(k))); ++k) {
        ++kinds;
    }
    for (int k = 0; each("stdout", k, out, uses(static_cast<proc::Stdout>(k))); ++k) {
        ++kinds;
    }
    for (int k = 0; each("stderr", k, err, uses(static_cast<proc::Stderr>(k))); ++k) {
        ++kinds;
    }
    std::cout << kinds << " kinds of stream, each used\n";
    EXPECT_GT(kinds, 0);
}

} // namespace
