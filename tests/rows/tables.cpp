// SPDX-License-Identifier: MIT
// The tables of rows: each row runs the program once and compares
// everything it did with values worked out by hand. A table is the rows of
// one behaviour, one INSTANTIATE_TEST_SUITE_P of Run; every row goes
// through check() (check.h), under every observer.
#include "builders.h"
#include "check.h"
#include "platform.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace rows {
namespace {
class Run : public testing::TestWithParam<Case> {};

TEST_P(Run, BehavesAsExpected)
{
    const std::string reason = check(GetParam());
    if (!reason.empty()) {
        GTEST_SKIP() << reason;
    }
}

std::string case_name(const testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

const std::array separator_rows{
    reads("blank", "3 5\n", "7\n"),
    reads("no_final_line_end", "3 5", "7\n"),
    reads("tab", "3\t5\n", "7\n"),
    reads("separate_lines", "3\n5\n", "7\n"),
    reads("crlf_and_leading_blanks", "  7\r\n  9\r\n", "11\n"),
    reads("vertical_tab_and_form_feed", "\v3\f5\v", "7\n"),
    reads("blank_lines_between", "\n\n3\n\n\n5\n", "7\n"),
    reads("every_kind_of_white_space", " \t\r\n\v\f3 \t\r\n\v\f5", "7\n"),
    reads("a_megabyte_of_blanks_first", std::string(1 << 20, ' ') + "3 5", "7\n"),
    // The C library's first buffer of 4096 bytes ends right after the sign.
    reads("sign_at_the_end_of_a_buffer", std::string(4095, ' ') + "-1 0", "1\n"),
};
INSTANTIATE_TEST_SUITE_P(Separators, Run, testing::ValuesIn(separator_rows), case_name);

const std::array number_form_rows{
    reads("negative_result", "10 4", "-2\n"),
    reads("zeros", "0 0", "0\n"),
    reads("negative_operands", "-5 -5", "-5\n"),
    reads("negative_zero", "-0 -0", "0\n"),
    reads("explicit_plus", "+1 +2", "3\n"),
    reads("leading_zeros_are_decimal", "007 010", "13\n"),
    // Leading zeros make a number longer, not larger.
    reads("leading_zero_before_ten_digits", "02147483644 0", "-2147483644\n"),
    reads("two_dozen_leading_zeros", std::string(24, '0') + "2147483644 0", "-2147483644\n"),
    reads("minus_begins_the_second", "3-5", "-13\n"),
    reads("plus_begins_the_second", "3+5", "7\n"),
    reads("trailing_words", "1 2 and then some words\n", "3\n"),
    reads("letters_end_the_second", "1 2abc", "3\n"),
    reads("millions", "1000000 2000000", "3000000\n"),
};
INSTANTIATE_TEST_SUITE_P(NumberForms, Run, testing::ValuesIn(number_form_rows), case_name);

const std::array wrap_rows{
    reads("doubling_passes_max", "0 2147483647", "-2\n"),
    reads("subtracting_min", "-2147483648 0", "-2147483648\n"),
    reads("both_min", "-2147483648 -2147483648", "-2147483648\n"),
    reads("both_max", "2147483647 2147483647", "2147483647\n"),
    reads("max_then_min", "2147483647 -2147483648", "-2147483647\n"),
    reads("min_then_max", "-2147483648 2147483647", "2147483646\n"),
    reads("minus_one_then_max", "-1 2147483647", "-1\n"),
    reads("doubling_overflows_result_fits", "1 1073741824", "2147483647\n"),
    reads("wraps_to_zero", "-2147483648 1073741824", "0\n"),
};
INSTANTIATE_TEST_SUITE_P(Wrap, Run, testing::ValuesIn(wrap_rows), case_name);

// An operand the input never supplies is 0; a field that is not a number
// reads as 0 and one out of range as the nearest limit, and after either the
// second operand is not read at all.
const std::array bad_input_rows{
    reads("empty", "", "0\n"),
    reads("white_space_only", " \t\r\n\v\f", "0\n"),
    reads("one_number", "5", "-5\n"),
    reads("one_number_and_line_end", "5\n", "-5\n"),
    reads("first_not_a_number", "x 5", "0\n"),
    reads("second_not_a_number", "5 x", "-5\n"),
    reads("letters_only", "abc def", "0\n"),
    reads("lone_minus", "- 5", "0\n"),
    reads("lone_plus_at_end", "7 +", "-7\n"),
    reads("doubled_minus", "--5 3", "0\n"),
    reads("plus_minus", "+-5 3", "0\n"),
    reads("hex_prefix_first", "0x10 7", "0\n"),
    reads("hex_prefix_second", "7 0x10", "-7\n"),
    reads("digit_group_comma", "1,000 3", "-1\n"),
    reads("decimal_point", "3.7", "-3\n"),
    reads("first_above_max", "2147483648 1", "-2147483647\n"),
    reads("second_above_max", "1 2147483648", "-3\n"),
    reads("first_below_min", "-2147483649 5", "-2147483648\n"),
    reads("second_below_min", "3 -2147483649", "-3\n"),
    reads("above_max_by_a_multiple_of_two_to_the_32", "4294967299 1", "-2147483647\n"),
    reads("beyond_64_bits", "99999999999999999999 1", "-2147483647\n"),
    // A sum kept in 64 bits would wrap round to 0.
    reads("two_to_the_64", "18446744073709551616 1", "-2147483647\n"),
    reads("beyond_64_bits_negative", "-99999999999999999999 1", "-2147483648\n"),
    reads("hundred_thousand_digits", std::string(100000, '9') + " 1", "-2147483647\n"),
};
INSTANTIATE_TEST_SUITE_P(BadInput, Run, testing::ValuesIn(bad_input_rows), case_name);

// An answer at each change of its digit count, both signs: 1, 9, 10, 99,
// 100, ..., 999999999, 1000000000 and their negatives, where a formatter
// that counts digits goes wrong. Each is twice the second number less the
// first, the first 0, 1 or -1.
std::vector<Case> digit_count_rows()
{
    std::vector<Case> table;
    for (std::int64_t power = 1; power <= 1000000000; power *= 10) {
        for (const std::int64_t magnitude : {power - 1, power}) {
            for (const std::int64_t answer : {magnitude, -magnitude}) {
                if (answer == 0) {
                    continue;
                }
                const std::int64_t second = answer / 2;
                const std::int64_t first = 2 * second - answer;
                const std::string text = std::to_string(answer);
                table.push_back(reads("answer_" + (answer < 0 ? "minus_" + text.substr(1) : text),
                                      std::to_string(first) + " " + std::to_string(second), text + "\n"));
            }
        }
    }
    return table;
}
INSTANTIATE_TEST_SUITE_P(DigitCounts, Run, testing::ValuesIn(digit_count_rows()), case_name);

// Numbers of many characters, in range: leading zeros, a sign, then digits,
// at and past the lengths where a reader with a buffer of its own runs out
// (63, 64 and 65 characters, 100, 128, 256 and 4097).
std::vector<Case> long_number_rows()
{
    std::vector<Case> table;
    for (const std::size_t length : {63U, 64U, 65U, 100U, 128U, 256U, 4097U}) {
        // 2147483647, then -1073741823: the answer is -2147483646 - 2147483647, wrapped.
        std::string in = std::string(length - 10, '0') + "2147483647";
        in += " -" + std::string(length - 11, '0') + "1073741823";
        table.push_back(reads("both_of_" + std::to_string(length) + "_characters", in, "3\n"));
    }
    const std::string zeros(120, '0');
    table.push_back(reads("first_of_123_characters_then_small", "+" + zeros + "12 5", "-2\n"));
    table.push_back(reads("second_of_121_characters_then_text", "5 " + zeros + "7 tail", "9\n"));
    table.push_back(reads("zero_of_120_characters", zeros + " " + zeros, "0\n"));
    return table;
}
INSTANTIATE_TEST_SUITE_P(LongNumbers, Run, testing::ValuesIn(long_number_rows()), case_name);
// No shell filter complains when its reader goes: `a | head` must show no error.
Case reader_gone()
{
    Case c = reads("stdout_reader_gone_sigpipe_default", "3 5\n", "");
    c.options.out = proc::Stdout::ReaderGone;
    return ended_by(std::move(c), SIGPIPE);
}

const std::string german = "de_DE.UTF-8";

const std::array process_rows{
    given("arguments_ignored", {"--help", "-x", "10", "20"}),
    // In de_DE "." groups digits: honouring it would print 3.000 and read
    // "1.000" as a thousand.
    in_locale(reads("locale_ignored_on_output", "1000 2000\n", "3000\n"), german),
    in_locale(reads("locale_ignored_on_input", "1.000 3\n", "-1\n"), german),
    with_stdin("stdin_dev_null", proc::Stdin::path("/dev/null"), "0\n"),
    with_stdin("stdin_nul_bytes", proc::Stdin::path("/dev/zero"), "0\n"),
    with_stdin("endless_input_after_the_numbers", proc::Stdin::endless("3 5\n"), "7\n"),
    // The line end shows that 5 is complete, so no read is needed past it.
    with_stdin("nonblocking_holding_a_whole_line", proc::Stdin::nonblocking("3 5\n"), "7\n"),
    fails_to_write("stdout_full", proc::Stdout::Full, ENOSPC),
    fails_to_write("stdout_closed", proc::Stdout::Closed, EBADF),
    fails_to_write("stdout_reader_gone", proc::Stdout::BrokenPipe, EPIPE),
    reader_gone(),
    on_one_socket("stdin_and_stdout_one_socket", "3 5\n", "7\n"),
    on_one_socket("stdin_and_stdout_one_socket_then_text", "3 5 and more", "7\n"),
    // The program reads no environment: its messages stay English too.
    in_locale(fails_to_read("stdin_closed_in_german", proc::Stdin::closed(), EBADF), german),
    in_locale(fails_to_write("stdout_full_in_german", proc::Stdout::Full, ENOSPC), german),
};
INSTANTIATE_TEST_SUITE_P(Process, Run, testing::ValuesIn(process_rows), case_name);

// A read that fails is no end of input: printing a number for it would
// report input that never arrived.
const std::array read_error_rows{
    fails_to_read("stdin_closed", proc::Stdin::closed(), EBADF),
    fails_to_read("stdin_write_only", proc::Stdin::write_only(), EBADF),
    fails_to_read("stdin_a_directory", proc::Stdin::path("/"), EISDIR),
    fails_to_read("nonblocking_empty", proc::Stdin::nonblocking(""), EAGAIN),
    // Whether 1 is the whole number or 12 is yet to come, only the next byte can tell.
    fails_to_read("nonblocking_in_the_second_number", proc::Stdin::nonblocking("3 1"), EAGAIN),
    fails_to_read("nonblocking_after_the_first_number", proc::Stdin::nonblocking("3 "), EAGAIN),
};
INSTANTIATE_TEST_SUITE_P(ReadErrors, Run, testing::ValuesIn(read_error_rows), case_name);

// Keys typed at a terminal, one group after another (at_terminal).
const std::array terminal_rows{
    at_terminal("one_line", {{pause_ms, "3 5\n"}}, "3 5\r\n7\r\n"),
    at_terminal("two_lines", {{pause_ms, "3\n"}, {pause_ms, "5\n"}}, "3\r\n5\r\n7\r\n"),
    at_terminal("one_number_then_ctrl_d", {{pause_ms, "3\n"}, {pause_ms, ctrl_d}}, "3\r\n-3\r\n"),
    // The first Ctrl-D hands over "3" without a line end; the second, at the
    // start of a line, ends the input.
    at_terminal("ctrl_d_mid_line_then_at_line_start", {{pause_ms, "3"}, {pause_ms, ctrl_d}, {pause_ms, ctrl_d}},
                "3-3\r\n"),
    at_terminal("ctrl_d_at_once", {{pause_ms, ctrl_d}}, "0\r\n"),
    // Keys typed while the previous command still ran are this one's input.
    with_stdin("typed_ahead", proc::Stdin::type_ahead("3 5\n"), "3 5\r\n7\r\n"),
    // Job control stops a background reader; with SIGTTIN ignored its read fails.
    ignoring(fails_to_read("background_group_reading", proc::Stdin::background_terminal(), EIO), {SIGTTIN}),
    // In raw mode each key arrives alone, and Enter sends a CR, which ends
    // the second number as any white space does: the answer comes at once,
    // shown as written, without echo.
    with_stdin("raw_mode_enter_sends_cr", proc::Stdin::raw_terminal({{pause_ms, "3 5\r"}}), "7\n"),
    with_stdin("raw_mode_key_by_key",
               proc::Stdin::raw_terminal({{pause_ms, "3"}, {pause_ms, " "}, {pause_ms, "5"}, {pause_ms, "\r"}}), "7\n"),
};
INSTANTIATE_TEST_SUITE_P(Terminal, Run, testing::ValuesIn(terminal_rows), case_name);

// Failures that no kind of stdin or stdout gives: a seccomp filter makes one
// system call on one descriptor fail.
const std::array injected_error_rows{
    injected(fails_to_read("read_fails", proc::Stdin::bytes("3 5\n"), EIO), "read", 0, EIO),
    injected(fails_to_write("write_fails", proc::Stdout::Captured, EIO), "write", 1, EIO),
    // A sandbox refuses a call with EPERM, errno 1: the diagnostic names it
    // as any other, whatever its number.
    injected(fails_to_read("read_refused", proc::Stdin::bytes("3 5\n"), EPERM), "read", 0, EPERM),
    injected(fails_to_write("write_refused", proc::Stdout::Captured, EPERM), "write", 1, EPERM),
    // The read-ahead must go back before the answer: a number for a file that
    // the next reader would find short would be a lie.
    injected(fails_to_read("give_back_fails", proc::Stdin::file("3 5 tail"), EIO), "lseek", 0, EIO),
    // Whatever the reason the seek fails, the read-ahead is not back.
    injected(fails_to_read("give_back_fails_einval", proc::Stdin::file("3 5 tail"), EINVAL), "lseek", 0, EINVAL),
    injected(fails_to_read("give_back_fails_eoverflow", proc::Stdin::file("3 5 tail"), EOVERFLOW), "lseek", 0,
             EOVERFLOW),
    // A write that takes part of the line, as a pipe or a socket may: the
    // program writes the rest, and the line arrives whole, once; where the
    // rest fails, the part stays written and the write error is reported.
    [] {
        Case c = reads("write_cut_short_then_finished", "3 5\n", "7\n");
        c.options.out = proc::Stdout::File;
        c.options.wrapper = {A_INJECT_ERROR, "write", "1", "short"};
        return c;
    }(),
    [] {
        Case c = failing(reads("write_cut_short_then_enospc", "2147483647 0\n", "-21474"), Failed::write, ENOSPC);
        c.options.wrapper = {A_INJECT_ERROR, "write", "1", "short", "then", std::to_string(ENOSPC)};
        return c;
    }(),
    [] {
        Case c = failing(reads("write_cut_short_then_eio", "2147483647 0\n", "-21474"), Failed::write, EIO);
        c.options.wrapper = {A_INJECT_ERROR, "write", "1", "short", "then", std::to_string(EIO)};
        return c;
    }(),
    // An interrupted write is a failed one, and no second try follows.
    [] {
        Case c = fails_to_write("write_interrupted", proc::Stdout::Captured, EINTR);
        c.options.wrapper = {A_INJECT_ERROR, "write", "1", std::to_string(EINTR), "nth", "1"};
        return c;
    }(),
};
INSTANTIATE_TEST_SUITE_P(InjectedErrors, Run, testing::ValuesIn(injected_error_rows), case_name);

// A call made to fail at its Nth time, for N = 1, 2, ... until a run makes
// no Nth call, as SQLite sweeps its fault points: a read that fails after
// the first buffer, or a write after the first, is reported as the first
// would be, once, and stops the run's calls of that kind; a run with no
// Nth call is the row itself. Each run is checked under every observer.
// The filter's listener makes the failure and counts the calls.
struct Sweep {
    Case row; // the run where no call fails
    Failed call;
    int fd;
    int error;
};

std::ostream& operator<<(std::ostream& os, const Sweep& sweep)
{
    return os << sweep.row.name;
}

// The C library reads 4096 bytes at a time: a number across the first
// boundary takes a second read of a pipe and of a file.
const std::string across_a_buffer = std::string(4094, ' ') + "1234 5 tail";

const std::array sweeps{
    // The second read finds the end of the input, which ends the number.
    Sweep{reads("read_until_the_end", "3 5", "7\n"), Failed::read, 0, EIO},
    Sweep{reads("read_across_a_buffer", across_a_buffer, "-1224\n"), Failed::read, 0, EIO},
    Sweep{leaves("read_a_file_across_a_buffer", across_a_buffer, "-1224\n", 4100), Failed::read, 0, EIO},
    Sweep{reads("write_the_line", "3 5\n", "7\n"), Failed::write, 1, EIO},
    Sweep{reads("write_the_line_enospc", "3 5\n", "7\n"), Failed::write, 1, ENOSPC},
};

class Sweeps : public testing::TestWithParam<Sweep> {};

TEST_P(Sweeps, TheNthCallFailsForEveryN)
{
    const Sweep& sweep = GetParam();
    // Far more than a run of these makes: a sweep that gets here never ends.
    constexpr int most = 64;
    for (int n = 1; n <= most; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " of " + call_name(sweep.call) + " on " +
                     std::to_string(sweep.fd) + " fails");
        Case fails = failing(sweep.row, sweep.call, sweep.error);
        fails.out.clear();
        fails.offset = -1;
        fails.options.wrapper = {A_INJECT_ERROR, call_name(sweep.call), std::to_string(sweep.fd),
                                 std::to_string(sweep.error), "nth", std::to_string(n)};
        if (std::string reason = cannot_check(fails); !reason.empty()) {
            GTEST_SKIP() << reason;
        }
        Case c = platform::expected(fails);
        const Watched run = run_watched(c.options);
        ASSERT_EQ(run.not_run, "");
        ASSERT_TRUE(run.result.fault_calls.has_value()) << "no listener counted the calls";
        const int calls = *run.result.fault_calls;
        if (calls < n) {
            EXPECT_GT(n, 1) << "the run made no such call at all";
            Case plain = platform::expected(sweep.row);
            plain.options = c.options;
            observe(plain, run.result);
            if (plain.offset >= 0 && platform::no_offset() == nullptr) {
                EXPECT_EQ(run.result.offset, plain.offset) << "file offset after the run";
            }
            return;
        }
        observe(c, run.result);
        EXPECT_EQ(calls, n) << "calls of " << call_name(sweep.call) << " after the one that failed";
    }
    FAIL() << "a run still made the call " << most << " times";
}

INSTANTIATE_TEST_SUITE_P(EveryCallInTurn, Sweeps, testing::ValuesIn(sweeps),
                         [](const testing::TestParamInfo<Sweep>& sweep) { return sweep.param.row.name; });

// Nothing but its streams: the program opens no file, maps none, makes no
// socket, starts no process or thread and syncs nothing, whether it
// answers or fails. The helper kills it at the first such call.
const std::array nothing_touched_rows{
    untouched(reads("answer", "3 5\n", "7\n")),
    untouched(leaves("file", "3 5 tail", "7\n", 3)),
    untouched(at_terminal("terminal", {{pause_ms, "3 5\n"}}, "3 5\r\n7\r\n")),
    untouched(fails_to_read("stdin_closed", proc::Stdin::closed(), EBADF)),
    untouched(fails_to_read("nonblocking_empty", proc::Stdin::nonblocking(""), EAGAIN)),
    untouched(fails_to_write("stdout_full", proc::Stdout::Full, ENOSPC)),
};
INSTANTIATE_TEST_SUITE_P(NothingTouched, Run, testing::ValuesIn(nothing_touched_rows), case_name);

// A filter ends when a signal says so, silently, by that signal: a shell
// loop over it stops at Ctrl-C, and its caller sees why it ended. Each
// signal comes while the program waits, past start-up; a row that is not
// ended by one shows this on stdout.
using proc::Nudge;

const std::array signal_rows{
    nudged("sigint", proc::Stdin::held(""), {Nudge::send(SIGINT)}, "", SIGINT),
    nudged("sigint_after_the_first_number", proc::Stdin::held("3 "), {Nudge::send(SIGINT)}, "", SIGINT),
    nudged("sigterm", proc::Stdin::held(""), {Nudge::send(SIGTERM)}, "", SIGTERM),
    nudged("sighup", proc::Stdin::held(""), {Nudge::send(SIGHUP)}, "", SIGHUP),
    nudged("sigquit", proc::Stdin::held(""), {Nudge::send(SIGQUIT)}, "", SIGQUIT),
    // The terminal echoes the interrupt and quit keys as ^C and ^\.
    nudged("ctrl_c_at_terminal", proc::Stdin::terminal({}), {Nudge::type("\x03")}, "^C", SIGINT),
    // Typed, the quit key's SIGQUIT is the terminal's: the row says so.
    needing(nudged("ctrl_backslash_at_terminal", proc::Stdin::terminal({}), {Nudge::type("\x1c")}, "^\\", SIGQUIT),
            {Need::Quits}),
    stopped_by(nudged("stopped_and_continued", proc::Stdin::held(""),
                      {Nudge::send(SIGTSTP), Nudge::send(SIGCONT), Nudge::type("3 5\n")}, "7\n"),
               {SIGTSTP}),
    stopped_by(nudged("stopped_and_continued_at_terminal", proc::Stdin::terminal({}),
                      {Nudge::send(SIGSTOP), Nudge::send(SIGCONT), Nudge::type("3 5\n")}, "3 5\r\n7\r\n"),
               {SIGSTOP}),
    kept("ignored_by_the_caller", true),
    kept("blocked_by_the_caller", false),
    ended_while_writing("sigint_while_writing_to_a_full_pipe", SIGINT),
    ended_while_writing("sigterm_while_writing_to_a_full_pipe", SIGTERM),
    ended_while_writing("sighup_while_writing_to_a_full_pipe", SIGHUP),
    // Job control: Ctrl-Z stops it; sent on in the background (bg), its
    // read stops it again, by SIGTTIN; brought to the foreground (fg), it
    // reads on as if nothing had happened.
    stopped_by(nudged("ctrl_z_then_bg_then_fg", proc::Stdin::terminal({}),
                      {Nudge::type("\x1a"), Nudge::background(), Nudge::foreground(), Nudge::type("3 5\n")},
                      "^Z3 5\r\n7\r\n"),
               {SIGTSTP, SIGTTIN}),
    stopped_by(nudged("started_in_the_background_then_fg", proc::Stdin::background_terminal(),
                      {Nudge::foreground(), Nudge::type("3 5\n")}, "3 5\r\n7\r\n"),
               {SIGTTIN}),
};
INSTANTIATE_TEST_SUITE_P(Signals, Run, testing::ValuesIn(signal_rows), case_name);

const std::array argument_rows{
    given("none", {}),
    given("two_other_numbers", {"10", "20"}),
    given("one_number", {"10"}),
    given("three_numbers", {"10", "20", "30"}),
    given("dash", {"-"}),
    given("double_dash", {"--"}),
    given("help", {"--help"}),
    given("version", {"--version"}),
    given("empty", {""}),
    given("very_long", {std::string(100000, '9')}),
};
INSTANTIATE_TEST_SUITE_P(Arguments, Run, testing::ValuesIn(argument_rows), case_name);

// What users leave set in their environment changes nothing, and makes
// nothing appear on stderr.
Case in_a_busy_environment()
{
    Case c = reads("busy_environment", "3 5\n", "7\n");
    c.options.env = {"DEBUG=1", "VERBOSE=1", "TRACE=1", "A_DEBUG=1", "A_TRACE=1", "V=1", "LOG_LEVEL=debug",
                     "POSIXLY_CORRECT=1", "LC_ALL=xx_XX.INVALID", "LANG=xx_XX.INVALID", "LANGUAGE=xx",
                     "LC_NUMERIC=xx_XX.INVALID", "TMPDIR=/proc/a-test-unwritable"};
    c.options.unset = {"HOME", "PATH"};
    return c;
}

const std::array environment_rows{
    in_a_busy_environment(),
    // A full non-blocking pipe is the writer's failure: the line is lost.
    fails_to_write("stdout_nonblocking_and_full", proc::Stdout::FullNonBlocking, EAGAIN),
};
INSTANTIATE_TEST_SUITE_P(Environment, Run, testing::ValuesIn(environment_rows), case_name);

// A limit on the size of the files it writes (RLIMIT_FSIZE), with SIGXFSZ
// ignored, as a caller's `ulimit -f` leaves it: a write that reaches the
// limit takes only the part of the line that fits, and the next one fails
// with EFBIG. A part taken is no success: the run fails, as a write to a
// full disk does. The answer here is 12 bytes, of which 5 fit.
const std::array limit_rows{
    file_size_limited("file_size_limit_mid_line", proc::Stdout::File, 5, "-2147"),
    // The file keeps all it held, byte for byte, and the part that fitted.
    file_size_limited("appended_file_size_limit_mid_line", proc::Stdout::Append, 5, "-2147"),
    file_size_limited("file_size_limit_reached", proc::Stdout::File, 0, ""),
    file_size_limited("appended_file_size_limit_reached", proc::Stdout::Append, 0, ""),
    // At its default, SIGXFSZ ends the run at the write that fails.
    ended_by(file_size_limit("file_size_limit_sigxfsz_default", proc::Stdout::File, 5, "-2147"), SIGXFSZ),
    // A pipe has no size: the limit is no matter.
    limited_to("file_size_limit_on_a_pipe", {{RLIMIT_FSIZE, 0}}),
    // Its three streams are all the descriptors it needs.
    limited_to("three_open_files", {{RLIMIT_NOFILE, 3}}),
};
INSTANTIATE_TEST_SUITE_P(Limits, Run, testing::ValuesIn(limit_rows), case_name);

// How the input ends, beside the end of a pipe or a file that every table
// has, and the half-close of a socket that the Streams tests have: a peer
// that resets its socket (ECONNRESET) makes a read fail, which is no end
// of input, once the bytes that came before it are read; and a terminal
// that hangs up sends SIGHUP, which ends the run, or, ignored, makes the
// read that waits on it fail with EIO.
const std::array input_end_rows{
    fails_to_read("socket_reset_before_any_input", proc::Stdin::socket_reset(""), ECONNRESET),
    fails_to_read("socket_reset_after_the_first_number", proc::Stdin::socket_reset("3 "), ECONNRESET),
    // Only the next byte could tell whether 5 is the whole number.
    fails_to_read("socket_reset_in_the_second_number", proc::Stdin::socket_reset("3 5"), ECONNRESET),
    // The line end shows that 5 is complete: nothing is read past it.
    with_stdin("socket_reset_after_a_whole_line", proc::Stdin::socket_reset("3 5\n"), "7\n"),
    ended_by(hung_up("terminal_hung_up_while_waiting", proc::Stdin::terminal({}), ""), SIGHUP),
    failing(
        ignoring(hung_up("terminal_hung_up_after_a_line_sighup_ignored", proc::Stdin::type_ahead("3\n"), ""), {SIGHUP}),
        Failed::read, EIO),
};
INSTANTIATE_TEST_SUITE_P(InputEnds, Run, testing::ValuesIn(input_end_rows), case_name);

// Run as cron runs a job: a session of its own with no controlling
// terminal, stdin /dev/null or a file, stdout and stderr appended to logs.
// Every other row without a terminal runs in the runner's session, with
// whatever terminal ctest has.
const std::array session_rows{
    from_cron(with_stdin("dev_null", proc::Stdin::path("/dev/null"), "0\n")),
    from_cron(leaves("file", "3 5 tail", "7\n", 3)),
    from_cron(fails_to_read("stdin_write_only", proc::Stdin::write_only(), EBADF)),
    from_cron(fails_to_write("stdout_full", proc::Stdout::Full, ENOSPC)),
};
INSTANTIATE_TEST_SUITE_P(Sessions, Run, testing::ValuesIn(session_rows), case_name);

// On a seekable stdin the run takes only what the two numbers needed, so
// whatever runs next on the same file reads on from there.
const std::array left_unread_rows{
    leaves("numbers_then_text", "3 5 tail", "7\n", 3),
    leaves("line_end_after_the_second", "3 5\nnext line\n", "7\n", 3),
    leaves("end_right_after_the_second", "3 5", "7\n", 3),
    leaves("empty_file", "", "0\n", 0),
    leaves("blanks_then_not_a_number", "  x", "0\n", 2),
    leaves("lone_minus", "- 5", "0\n", 1),
    leaves("lone_plus_in_second_place", "3 + 5", "-3\n", 3),
    leaves("first_out_of_range", "2147483648 tail", "-2147483647\n", 10),
    // The C library reads 4096 bytes at a time; this number straddles the first boundary.
    leaves("number_across_a_buffer_boundary", std::string(4094, ' ') + "1234 5 tail", "-1224\n", 4100),
};
INSTANTIATE_TEST_SUITE_P(LeftUnread, Run, testing::ValuesIn(left_unread_rows), case_name);

// A stdout that is a regular file holding bytes already: the line goes
// over those at its offset, in one write, and the file keeps the others.
// Where it is stdin's own file, the read-ahead is handed back first: as one
// open file (<>file >&0), the line goes just past the numbers; opened twice
// (<file 1<>file), at the file's start, which the read-ahead took before.
const std::string across_the_first_buffer = std::string(4094, ' ') + "1234 5 tail";
const std::array in_place_rows{
    written_over("longest_line_over_held_data", proc::Stdin::bytes("-2147483648 0"), proc::Stdout::Overwritten,
                 "-2147483648\n", 13),
    written_over("held_data_and_a_file_across_a_buffer", proc::Stdin::file(across_the_first_buffer),
                 proc::Stdout::Overwritten, "-1224\n", 4100),
    written_over("one_open_file_line_end_after_the_second", proc::Stdin::file("3 5\n"), proc::Stdout::StdinFile,
                 "7\n", 3),
    written_over("one_open_file_grows_by_the_line", proc::Stdin::file("-2147483648 0"), proc::Stdout::StdinFile,
                 "-2147483648\n", 13),
    written_over("one_open_file_across_a_buffer", proc::Stdin::file(across_the_first_buffer),
                 proc::Stdout::StdinFile, "-1224\n", 4100),
    written_over("one_open_file_at_an_offset_past_a_buffer",
                 proc::Stdin::file(across_the_first_buffer + " 2 9 more", across_the_first_buffer.size()),
                 proc::Stdout::StdinFile, "16\n", 4),
    written_over("opened_twice_longest_line", proc::Stdin::file("-2147483648 0 tail"),
                 proc::Stdout::StdinFileReopened, "-2147483648\n", 13),
    written_over("opened_twice_across_a_buffer", proc::Stdin::file(across_the_first_buffer),
                 proc::Stdout::StdinFileReopened, "-1224\n", 4100),
};
INSTANTIATE_TEST_SUITE_P(InPlace, Run, testing::ValuesIn(in_place_rows), case_name);

} // namespace
} // namespace rows
