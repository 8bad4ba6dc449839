// SPDX-License-Identifier: MIT
// Black-box tests: each row runs the program once and compares everything it
// did with values worked out by hand. The program is the one configured
// (A_PROGRAM), or A_TEST_PROGRAM from the environment.
#include "platform.h"
#include "process.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {


std::string diagnostic(Failed call, int error)
{
    return std::string("a: ") + name(call) + " error: " + platform::message(error) + "\n";
}

// Run first, as a CTest fixture: when the program cannot run at all, this
// one says why, and the rest are not run.
TEST(Startup, ProgramRuns)
{
    proc::Options options;
    options.in = proc::Stdin::bytes("3 5\n");
    const proc::Result r = proc::run(program(), options);
    std::string command;
    for (const std::string& word : proc::launcher()) {
        command += word + " ";
    }
    command += program();
    ASSERT_EQ(r.exec_error, 0) << "cannot execute " << command << ": " << std::strerror(r.exec_error);
    ASSERT_FALSE(r.timed_out) << command << " timed out on \"3 5\" after " << options.timeout_seconds << " s";
    ASSERT_TRUE(r.status == 0 && r.out == platform::text("7\n"))
        << command << " does not work: on \"3 5\" it gave status " << testing::PrintToString(r.status) << ", signal "
        << r.signal
        << ", stdout \"" << r.out << "\", stderr \"" << r.err << "\"";
}

// A row whose run exits 0 with this line on stdout and nothing on stderr.
// At a terminal the terminal is stdout too; where the runner drives the
// input, by keys or nudges, a hang fails soon, in a time long enough for a
// slow launcher.
Case with_stdin(std::string name, proc::Stdin in, std::string out)
{
    proc::Options options;
    if (proc::at_terminal(in) || in.kind == proc::Stdin::Kind::Held) {
        options.timeout_seconds = 15;
    }
    if (proc::at_terminal(in)) {
        options.out = proc::Stdout::Terminal;
    }
    options.in = std::move(in);
    Case c;
    c.name = std::move(name);
    c.options = std::move(options);
    c.out = std::move(out);
    return c;
}

// The common row: these bytes on stdin give this line on stdout.
Case reads(std::string name, std::string in, std::string out)
{
    return with_stdin(std::move(name), proc::Stdin::bytes(std::move(in)), std::move(out));
}

// A regular file as stdin: the run prints this line and leaves the file
// offset just past the last character that it took.
Case leaves(std::string name, std::string contents, std::string out, long long offset)
{
    Case c = with_stdin(std::move(name), proc::Stdin::file(std::move(contents)), std::move(out));
    c.offset = offset;
    return c;
}

Case fails_to_read(std::string name, proc::Stdin in, int error)
{
    return failing(with_stdin(std::move(name), std::move(in), ""), Failed::read, error);
}

Case fails_to_write(std::string name, proc::Stdout out, int error)
{
    Case c = reads(std::move(name), "3 5\n", "");
    c.options.out = out;
    return failing(std::move(c), Failed::write, error);
}

// Whether the row limits the size of a file it writes (RLIMIT_FSIZE): a
// write that reaches the limit takes only a part of the line, and the
// rest is a second write, which fails.
bool cuts_writes(const proc::Options& options)
{
    return std::any_of(options.limits.begin(), options.limits.end(),
                       [](const proc::Limit& limit) { return limit.resource == RLIMIT_FSIZE; });
}

bool in_ci()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// A run that wrote nothing and left every byte of its piped input unread
// never came to its first read: so does a launcher that fails to start the
// program (wine's loader, when it cannot map what Windows programs need),
// as does a program that ends at once without a word. Said beside what
// failed, which fails all the same.
std::string never_read(const Case& c, const proc::Result& r)
{
    const proc::Stdin& in = c.options.in;
    const bool unread = in.kind == proc::Stdin::Kind::Bytes && !in.text.empty() && r.left == in.text.str();
    return unread && r.out.empty() && r.err.empty()
               ? "it wrote nothing and never read its stdin: it did not get to its first read, as when its "
                 "launcher fails to start it"
               : "";
}

// What a run did, one concern each; every row is checked by every one.
// Where stderr cannot be read back (closed, full, its reader gone), or is
// stdout's, nothing is expected of it: what went astray shows on stdout,
// which is checked, and in the count of writes.
void expect_answer(const Case& c, const proc::Result& r)
{
    const bool diagnosed = c.failed != Failed::none && !c.options.err_on_terminal && proc::err_shown(c.options.err);
    std::string err = diagnosed ? platform::text(diagnostic(c.failed, c.error)) : "";
    if (c.options.err == proc::Stderr::Terminal) {
        err = crlf(err); // as a terminal shows a line end
    }
    EXPECT_FALSE(r.timed_out) << "still running after " << c.options.timeout_seconds << " s";
    EXPECT_EQ(r.signal, c.signal);
    const std::string unread = never_read(c, r);
    EXPECT_EQ(r.out, c.out) << unread;
    EXPECT_EQ(r.err, err) << unread;
    // A diagnostic goes out in one write, so runs sharing a stderr can't mix
    // lines: a socket of packets counts them; the kernel's count of writes
    // (below) checks every other kind.
    if (c.options.err == proc::Stderr::Packets && !c.options.err_on_terminal) {
        EXPECT_EQ(r.err_writes, err.empty() ? 0 : 1);
    }
    EXPECT_EQ(r.status, c.status >= 0 ? std::optional<int>(c.status) : std::nullopt) << unread;
}

// The line goes out in one write, on every kind of stdout, so that runs
// sharing one never mix their lines: the kernel counts the calls. A run
// that fails to read writes its diagnostic alone; one that fails to write,
// or is ended, tries the line once at most.
void expect_one_write_counted(const Case& c, const proc::Result& r)
{
    if (platform::writes_not_its_own() != nullptr || !c.options.peak_rss_helper.empty()) {
        return;
    }
    // The kernel counts no write to a closed descriptor.
    const long diagnostics = c.failed != Failed::none && c.options.err != proc::Stderr::Closed ? 1 : 0;
    if (c.status == 0 || c.failed == Failed::read) {
        EXPECT_EQ(r.writes, diagnostics + (c.status == 0 ? 1 : 0)) << "write calls";
    } else {
        const long rest = cuts_writes(c.options) ? 1 : 0;
        EXPECT_TRUE(r.writes.has_value()) << "write calls not counted";
        EXPECT_LE(r.writes, diagnostics + 1 + rest) << "write calls";
    }
}

// The open files it shares with its caller keep their modes, and carry no
// lock of its.
void expect_shared_unchanged(const Case&, const proc::Result& r)
{
    EXPECT_EQ(r.in_flags.after, r.in_flags.before) << "O_NONBLOCK or O_APPEND of the open file on stdin changed";
    EXPECT_EQ(r.out_flags.after, r.out_flags.before) << "O_NONBLOCK or O_APPEND of the open file on stdout changed";
    EXPECT_EQ(r.err_flags.after, r.err_flags.before) << "O_NONBLOCK or O_APPEND of the open file on stderr changed";
    EXPECT_TRUE(r.earlier_kept) << "an appended file lost bytes it held: all it holds is in stdout or stderr";
    EXPECT_EQ(r.locks, 0) << "locks left on the files of its streams";
}

// The caller goes on using each stream: the next reader of stdin gets what
// the program left, and a socket still carries bytes every way the caller
// left open.
void expect_usable_after(const Case& c, const proc::Result& r)
{
    if (c.left) {
        EXPECT_TRUE(r.left.has_value()) << "what the next reader of stdin gets could not be read";
        EXPECT_EQ(r.left, c.left) << "what the next reader of stdin gets";
    }
    if (r.socket_open) {
        EXPECT_TRUE(*r.socket_open) << "a socket shut by the program";
    }
}

// The terminal, its foreground and the job: as the caller left them, and
// stopped only as the row stops it.
void expect_terminal_as_left(const Case& c, const proc::Result& r)
{
    EXPECT_FALSE(r.terminal_changed) << "the terminal's settings changed";
    EXPECT_EQ(r.terminal_shown, "") << "written to its controlling terminal, which is none of its streams";
    EXPECT_EQ(r.foreground_changes, 0) << "another group than the caller's choice was in the terminal's foreground";
    EXPECT_EQ(r.stops, c.stops) << "the signals that stopped it";
    EXPECT_EQ(r.nudges_done, c.options.nudges.size()) << "the child was never seen waiting";
}

void expect_nothing_left_running(const Case&, const proc::Result& r)
{
    EXPECT_FALSE(r.group_left) << "a process of the child's group was still running after it";
    EXPECT_EQ(r.strays, 0) << "descendants left running after the child";
}

// Nothing beyond its streams: where the system-call filter watches the run
// (check), it stopped no call, and it names the one it stopped.
void expect_no_call_stopped(const Case&, const proc::Result& r)
{
    EXPECT_EQ(r.forbidden_call, "") << "a system call that tests/inject_error.cpp's untouched does not allow";
}

using Observer = void (*)(const Case&, const proc::Result&);
const std::vector<Observer> observers = {
    expect_answer, expect_one_write_counted, expect_shared_unchanged, expect_usable_after,
    expect_terminal_as_left, expect_nothing_left_running, expect_no_call_stopped,
};

// A run that the system-call filter cannot watch here runs without it, and
// its test says so, with the reason, once: in its output and its report.
void note_unwatched(const char* reason)
{
    static std::string noted;
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    if (noted != name) {
        noted = name;
        std::printf("note: system calls not watched: %s\n", reason);
        testing::Test::RecordProperty("system_calls_not_watched", reason);
    }
}

// An answer on a pipe is one write, so that runs sharing a stdout never mix
// their lines: the row again, with a socket that keeps each write apart.
void expect_one_write(const Case& c)
{
    const bool answers = c.status == 0 && !c.out.empty();
    if (!answers || c.options.out != proc::Stdout::Captured) {
        return;
    }
    proc::Options options = c.options;
    options.out = proc::Stdout::Packets;
    const proc::Result r = proc::run(program(), options);
    EXPECT_EQ(r.out, c.out) << "on a socket as stdout";
    EXPECT_EQ(r.out_writes, 1) << "writes that made up the answer";
    EXPECT_EQ(r.status, 0) << "on a socket as stdout";
    for (const Observer observe : observers) {
        observe(c, r);
    }
}

// Runs a row and checks it under every observer; returns why the row, or
// a part of it, cannot be checked here, or nullptr.
std::string check(const Case& row)
{
    if (const char* reason = platform::cannot_run(row)) {
        return reason;
    }
    if (const char* missing = platform::missing_facility(row.options)) {
        if (in_ci()) {
            ADD_FAILURE() << "CI's machine must have what this row needs: " << missing;
        }
        return missing;
    }
    Case c = platform::expected(row);
    if (const char* reason = platform::watch_system_calls(c.options)) {
        note_unwatched(reason);
    }
    proc::Result r = proc::run(program(), c.options);
    if (platform::filter_refused(c.options, r)) {
        if (in_ci()) {
            ADD_FAILURE() << "cannot install the filter: " << r.err;
        }
        if (!row.options.wrapper.empty()) {
            return "cannot inject the failure here: " + r.err;
        }
        // Only watched, not injected: the row runs again without the filter.
        note_unwatched(r.err.c_str());
        c.options.wrapper.clear();
        r = proc::run(program(), c.options);
    }
    for (const Observer observe : observers) {
        observe(c, r);
    }
    expect_one_write(c);
    if (c.offset >= 0) {
        if (const char* reason = platform::no_offset()) {
            return std::string("output checked; offset not: ") + reason;
        }
        EXPECT_EQ(r.offset, c.offset) << "file offset after the run";
    }
    return {};
}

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

const std::array separators{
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
INSTANTIATE_TEST_SUITE_P(Separators, Run, testing::ValuesIn(separators), case_name);

const std::array number_forms{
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
INSTANTIATE_TEST_SUITE_P(NumberForms, Run, testing::ValuesIn(number_forms), case_name);

const std::array wrap{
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
INSTANTIATE_TEST_SUITE_P(Wrap, Run, testing::ValuesIn(wrap), case_name);

// An operand the input never supplies is 0; a field that is not a number
// reads as 0 and one out of range as the nearest limit, and after either the
// second operand is not read at all.
const std::array bad_input{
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
INSTANTIATE_TEST_SUITE_P(BadInput, Run, testing::ValuesIn(bad_input), case_name);

// An answer at each change of its digit count, both signs: 1, 9, 10, 99,
// 100, ..., 999999999, 1000000000 and their negatives, where a formatter
// that counts digits goes wrong. Each is twice the second number less the
// first, the first 0, 1 or -1.
std::vector<Case> every_digit_count()
{
    std::vector<Case> rows;
    for (std::int64_t power = 1; power <= 1000000000; power *= 10) {
        for (const std::int64_t magnitude : {power - 1, power}) {
            for (const std::int64_t answer : {magnitude, -magnitude}) {
                if (answer == 0) {
                    continue;
                }
                const std::int64_t second = answer / 2;
                const std::int64_t first = 2 * second - answer;
                const std::string text = std::to_string(answer);
                rows.push_back(reads("answer_" + (answer < 0 ? "minus_" + text.substr(1) : text),
                                     std::to_string(first) + " " + std::to_string(second), text + "\n"));
            }
        }
    }
    return rows;
}
INSTANTIATE_TEST_SUITE_P(DigitCounts, Run, testing::ValuesIn(every_digit_count()), case_name);

// Numbers of many characters, in range: leading zeros, a sign, then digits,
// at and past the lengths where a reader with a buffer of its own runs out
// (63, 64 and 65 characters, 100, 128, 256 and 4097).
std::vector<Case> long_numbers()
{
    std::vector<Case> rows;
    for (const std::size_t length : {63U, 64U, 65U, 100U, 128U, 256U, 4097U}) {
        // 2147483647, then -1073741823: the answer is -2147483646 - 2147483647, wrapped.
        std::string in = std::string(length - 10, '0') + "2147483647";
        in += " -" + std::string(length - 11, '0') + "1073741823";
        rows.push_back(reads("both_of_" + std::to_string(length) + "_characters", in, "3\n"));
    }
    const std::string zeros(120, '0');
    rows.push_back(reads("first_of_123_characters_then_small", "+" + zeros + "12 5", "-2\n"));
    rows.push_back(reads("second_of_121_characters_then_text", "5 " + zeros + "7 tail", "9\n"));
    rows.push_back(reads("zero_of_120_characters", zeros + " " + zeros, "0\n"));
    return rows;
}
INSTANTIATE_TEST_SUITE_P(LongNumbers, Run, testing::ValuesIn(long_numbers()), case_name);

// The program takes no arguments: whatever they are, the numbers come from
// stdin.
Case given(std::string name, std::vector<std::string> args)
{
    Case c = reads(std::move(name), "3 5\n", "7\n");
    c.options.args = std::move(args);
    return c;
}

// In de_DE "." groups digits: honouring it would print 3.000 and read
// "1.000" as a thousand.
Case with_german_locale(std::string name, std::string in, std::string out)
{
    Case c = reads(std::move(name), std::move(in), std::move(out));
    c.options.env = {"LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8", "LC_NUMERIC=de_DE.UTF-8"};
    return c;
}

// Stdin and stdout one socket, which the peer has shut for writing: the
// answer goes back on it, and it stays open the other way.
Case on_one_socket(std::string name, std::string in, std::string out)
{
    Case c = with_stdin(std::move(name), proc::Stdin::socket(std::move(in)), std::move(out));
    c.options.out = proc::Stdout::StdinSocket;
    return c;
}

// No shell filter complains when its reader goes: `a | head` must show no error.
Case reader_gone()
{
    Case c = reads("stdout_reader_gone_sigpipe_default", "3 5\n", "");
    c.options.out = proc::Stdout::ReaderGone;
    return ended_by(std::move(c), SIGPIPE);
}

// The program reads no environment: its messages stay English too.
Case in_german(Case c)
{
    c.name += "_in_german";
    c.options.env = {"LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8", "LANGUAGE=de"};
    return c;
}

const std::array process{
    given("arguments_ignored", {"--help", "-x", "10", "20"}),
    with_german_locale("locale_ignored_on_output", "1000 2000\n", "3000\n"),
    with_german_locale("locale_ignored_on_input", "1.000 3\n", "-1\n"),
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
    in_german(fails_to_read("stdin_closed", proc::Stdin::closed(), EBADF)),
    in_german(fails_to_write("stdout_full", proc::Stdout::Full, ENOSPC)),
};
INSTANTIATE_TEST_SUITE_P(Process, Run, testing::ValuesIn(process), case_name);

// A read that fails is no end of input: printing a number for it would
// report input that never arrived.
const std::array read_errors{
    fails_to_read("stdin_closed", proc::Stdin::closed(), EBADF),
    fails_to_read("stdin_write_only", proc::Stdin::write_only(), EBADF),
    fails_to_read("stdin_a_directory", proc::Stdin::path("/"), EISDIR),
    fails_to_read("nonblocking_empty", proc::Stdin::nonblocking(""), EAGAIN),
    // Whether 1 is the whole number or 12 is yet to come, only the next byte can tell.
    fails_to_read("nonblocking_in_the_second_number", proc::Stdin::nonblocking("3 1"), EAGAIN),
    fails_to_read("nonblocking_after_the_first_number", proc::Stdin::nonblocking("3 "), EAGAIN),
};
INSTANTIATE_TEST_SUITE_P(ReadErrors, Run, testing::ValuesIn(read_errors), case_name);

// Keys typed at a terminal, one group after another: an answer must not wait
// for more than the line, or for a second Ctrl-D. What the terminal shows
// is the echo of the keys (Ctrl-D shows nothing) and then the answer, each
// line end as "\r\n".
Case at_terminal(std::string name, std::vector<proc::Keys> keys, std::string shown)
{
    return with_stdin(std::move(name), proc::Stdin::terminal(std::move(keys)), std::move(shown));
}

Case ignoring(Case c, std::vector<int> signals)
{
    c.options.ignored = std::move(signals);
    return c;
}

constexpr int pause_ms = 200;
const std::string ctrl_d = "\x04";

const std::array terminal{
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
INSTANTIATE_TEST_SUITE_P(Terminal, Run, testing::ValuesIn(terminal), case_name);

// Failures that no kind of stdin or stdout gives: a seccomp filter makes one
// system call on one descriptor fail.
Case injected(Case c, const char* call, int fd, int error)
{
    c.options.wrapper = {A_INJECT_ERROR, call, std::to_string(fd), std::to_string(error)};
    return c;
}

const std::array injected_errors{
    injected(fails_to_read("read_fails", proc::Stdin::bytes("3 5\n"), EIO), "read", 0, EIO),
    injected(fails_to_write("write_fails", proc::Stdout::Captured, EIO), "write", 1, EIO),
    // The read-ahead must go back before the answer: a number for a file that
    // the next reader would find short would be a lie.
    injected(fails_to_read("give_back_fails", proc::Stdin::file("3 5 tail"), EIO), "lseek", 0, EIO),
    // Whatever the reason the seek fails, the read-ahead is not back.
    injected(fails_to_read("give_back_fails_einval", proc::Stdin::file("3 5 tail"), EINVAL), "lseek", 0, EINVAL),
    injected(fails_to_read("give_back_fails_eoverflow", proc::Stdin::file("3 5 tail"), EOVERFLOW), "lseek", 0,
             EOVERFLOW),
};
INSTANTIATE_TEST_SUITE_P(InjectedErrors, Run, testing::ValuesIn(injected_errors), case_name);

// Nothing but its streams: the program opens no file, maps none, makes no
// socket, starts no process or thread and syncs nothing, whether it
// answers or fails. The helper kills it at the first such call.
Case untouched(Case c)
{
    c.name += "_untouched";
    c.options.wrapper = {A_INJECT_ERROR, untouched_mode};
    return c;
}

const std::array nothing_touched{
    untouched(reads("answer", "3 5\n", "7\n")),
    untouched(leaves("file", "3 5 tail", "7\n", 3)),
    untouched(at_terminal("terminal", {{pause_ms, "3 5\n"}}, "3 5\r\n7\r\n")),
    untouched(fails_to_read("stdin_closed", proc::Stdin::closed(), EBADF)),
    untouched(fails_to_read("nonblocking_empty", proc::Stdin::nonblocking(""), EAGAIN)),
    untouched(fails_to_write("stdout_full", proc::Stdout::Full, ENOSPC)),
};
INSTANTIATE_TEST_SUITE_P(NothingTouched, Run, testing::ValuesIn(nothing_touched), case_name);

// Every kind of stream a caller hands the program, crossed: each kind of
// stdin with each kind of stdout, for a few inputs that stand for the rest (samples),
// and every row under every observer. A kind is one entry of its table.
struct Sample {
    const char* name;
    std::string text;   // on a pipe, a file, a FIFO or a socket
    // The same at a terminal, where Ctrl-D hands over a line or ends the
    // input; read by the terminal's entry in stdin_kinds.
    // cppcheck-suppress unusedStructMember
    std::string typed;
    std::string answer; // empty for a run that fails
    long long taken;    // what the numbers took of the text; -1: not known, after a failed read
    Failed failed = Failed::none; // the call made to fail (tests/inject_error.cpp), if any
    int fd = -1;
};

const std::vector<Sample> samples = {
    {"numbers", "3 5", "3 5\x04\x04", "7\n", 3},
    {"numbers_then_text", "3 5 tail", "3 5 tail\n", "7\n", 3},
    {"empty", "", "\x04", "0\n", 0},
    {"not_a_number", "x 5", "x 5\n", "0\n", 0},
    {"read_fails", "3 5 tail", "3 5 tail\n", "", -1, Failed::read, 0},
    {"write_fails", "3 5 tail", "3 5 tail\n", "", 3, Failed::write, 1},
};

// A line typed at a terminal after the input, for the next reader.
const std::string next_line = "next\n";

struct StdinKind {
    const char* name;
    proc::Stdin (*carrying)(const Sample&);
    // Where a file is left, and what the next reader gets, once the
    // numbers took `taken` bytes; -1 and nothing where neither applies.
    long long (*offset)(long long taken);
    std::optional<std::string> (*left)(const Sample&);
};

long long no_offset(long long)
{
    return -1;
}

std::optional<std::string> nothing_left(const Sample&)
{
    return std::string();
}

// A buffered read of a pipe, a FIFO or a socket takes all that is there.
const std::string before_the_offset = "9 9 ";
const std::vector<StdinKind> stdin_kinds = {
    {"pipe", [](const Sample& g) { return proc::Stdin::bytes(g.text); }, no_offset, nothing_left},
    {"file", [](const Sample& g) { return proc::Stdin::file(g.text); }, [](long long taken) { return taken; },
     [](const Sample& g) { return std::optional<std::string>(g.text.substr(static_cast<std::size_t>(g.taken))); }},
    // Opened past numbers of its own, which are not the program's.
    {"file_at_an_offset", [](const Sample& g) { return proc::Stdin::file(before_the_offset + g.text, before_the_offset.size()); },
     [](long long taken) { return static_cast<long long>(before_the_offset.size()) + taken; },
     [](const Sample& g) { return std::optional<std::string>(g.text.substr(static_cast<std::size_t>(g.taken))); }},
    {"fifo", [](const Sample& g) { return proc::Stdin::fifo(g.text); }, no_offset, nothing_left},
    {"socket", [](const Sample& g) { return proc::Stdin::socket(g.text); }, no_offset, nothing_left},
    // A terminal hands over a line at a time: the next one is still there.
    {"terminal", [](const Sample& g) { return proc::Stdin::type_ahead(g.typed + next_line); }, no_offset,
     [](const Sample&) { return std::optional<std::string>(next_line); }},
    {"dev_null", [](const Sample&) { return proc::Stdin::path("/dev/null"); }, no_offset,
     [](const Sample&) { return std::optional<std::string>(); }},
};

struct StdoutKind {
    const char* name;
    proc::Stdout out;
    bool err_on_terminal = false;
};

const std::vector<StdoutKind> stdout_kinds = {
    {"pipe", proc::Stdout::Captured},
    {"file", proc::Stdout::File},
    {"appended_file", proc::Stdout::Append},
    {"socket", proc::Stdout::Socket},
    {"terminal", proc::Stdout::Terminal},
    {"terminal_with_stderr", proc::Stdout::Terminal, true},
    // The answer waits for room, and arrives whole.
    {"full_pipe_drained_later", proc::Stdout::FullThenDrained},
    {"dev_null", proc::Stdout::DevNull},
};

// What a terminal shows of keys typed ahead, and of lines written to it.
std::string shown(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\x04'), text.end());
    return crlf(text);
}

Case crossed(const StdinKind& in, const StdoutKind& out, const Sample& sample)
{
    Case c = with_stdin(std::string(in.name) + "_to_" + out.name + ", " + sample.name, in.carrying(sample), sample.answer);
    c.options.out = out.out;
    c.options.err_on_terminal = out.err_on_terminal;
    if (sample.failed != Failed::none) {
        c = injected(failing(std::move(c), sample.failed, EIO), name(sample.failed), sample.fd, EIO);
    }
    if (out.out == proc::Stdout::Terminal) {
        const std::string echo = proc::at_terminal(c.options.in) ? shown(c.options.in.ahead) : "";
        const std::string diagnosed = out.err_on_terminal && c.failed != Failed::none ? diagnostic(c.failed, EIO) : "";
        c.out = echo + shown(sample.answer + diagnosed);
    } else if (out.out == proc::Stdout::DevNull) {
        c.out.clear();
    }
    if (sample.taken >= 0) {
        c.offset = in.offset(sample.taken);
        c.left = in.left(sample);
    }
    return c;
}

// Each kind of stdin with each kind of stdout, one test for every sample.
// Natively every sample runs; under a launcher, where each run costs tens
// of times more, text after the numbers and the two failures where either
// stream is a pipe, and text after the numbers alone elsewhere. /dev/null
// carries none of the inputs.
struct Pairing {
    const StdinKind* in;
    const StdoutKind* out;
};

// Found by GoogleTest, which shows a pairing by the names of its kinds.
std::ostream& operator<<(std::ostream& os, const Pairing& p)
{
    return os << p.in->name << " to " << p.out->name;
}

std::vector<Pairing> every_pairing()
{
    std::vector<Pairing> pairings;
    for (const StdinKind& in : stdin_kinds) {
        for (const StdoutKind& out : stdout_kinds) {
            pairings.push_back({&in, &out});
        }
    }
    return pairings;
}

// Checks one case of a crossing, and adds the reason why it could not run,
// if any, to those of its test, each once: the test skips with them all.
void check_crossed(const Case& c, std::string& skipped)
{
    SCOPED_TRACE(c.name);
    const std::string reason = check(c);
    if (!reason.empty() && skipped.find(reason) == std::string::npos) {
        skipped += (skipped.empty() ? "" : "; ") + reason;
    }
}

class Streams : public testing::TestWithParam<Pairing> {};

TEST_P(Streams, EverySampleUnderEveryObserver)
{
    const StdinKind& in = *GetParam().in;
    const StdoutKind& out = *GetParam().out;
    const bool plain = std::string(in.name) == "pipe" || out.out == proc::Stdout::Captured;
    std::string skipped;
    for (const Sample& sample : samples) {
        const bool carried = std::string(in.name) != "dev_null" || sample.text.empty() || sample.failed != Failed::none;
        const bool text = std::string(sample.name) == "numbers_then_text";
        if (!carried || (under_launcher() && !text && !(plain && sample.failed != Failed::none))) {
            continue;
        }
        const Case c = crossed(in, out, sample);
        check_crossed(c, skipped);
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << skipped;
    }
}

std::string pairing_name(const testing::TestParamInfo<Pairing>& pairing)
{
    return std::string(pairing.param.in->name) + "_to_" + pairing.param.out->name;
}
INSTANTIATE_TEST_SUITE_P(Streams, Streams, testing::ValuesIn(every_pairing()), pairing_name);

// Stderr, the third axis: each kind with the samples that write to it (a
// failed read, a failed write) and one that leaves it empty, between a
// stdin and a stdout that are pipes, with a controlling terminal that none
// of the streams is. Where the diagnostic cannot be written, the run still
// ends at once with status 1, and it goes nowhere else: stdout, the
// terminal and the count of writes show it. No kind has its flags
// changed, and an appended file keeps all it held; every observer checks
// every run. A kind is one entry.
struct StderrKind {
    const char* name;
    proc::Stderr err;
};

const std::vector<StderrKind> stderr_kinds = {
    {"pipe", proc::Stderr::Pipe},
    {"closed", proc::Stderr::Closed},
    {"dev_full", proc::Stderr::Full},
    {"full_nonblocking_pipe", proc::Stderr::FullNonBlocking},
    {"pipe_reader_gone", proc::Stderr::BrokenPipe},
    // SIGPIPE at its default ends the run at the diagnostic, silently.
    {"pipe_reader_gone_sigpipe_default", proc::Stderr::ReaderGone},
    {"file", proc::Stderr::File},
    {"appended_file", proc::Stderr::Append},
    {"socket", proc::Stderr::Socket},
    {"terminal", proc::Stderr::Terminal},
    // 2>&1: the diagnostic is all that stdout gets; a failed write fails on
    // descriptor 1 alone (tests/inject_error.cpp), so 2 still takes it.
    {"stdout_s_pipe", proc::Stderr::Shared},
};

const std::vector<const char*> stderr_samples = {"numbers", "read_fails", "write_fails"};

// The failures are those of a write-only stdin and of /dev/full as stdout,
// not injected ones, so that every platform and launcher runs them, and the
// filter that kills any call beyond the streams watches each where it can.
Case with_stderr(const StderrKind& err, const Sample& sample)
{
    Case c = crossed(stdin_kinds.front(), stdout_kinds.front(), sample);
    c.name = std::string("stderr_") + err.name + ", " + sample.name;
    c.options.err = err.err;
    c.options.controlling_terminal = true;
    c.options.wrapper.clear(); // check puts the filter on it where it can
    if (c.failed == Failed::read) {
        c.options.in = proc::Stdin::write_only();
        c = failing(std::move(c), Failed::read, EBADF);
    } else if (c.failed == Failed::write) {
        c.options.out = proc::Stdout::Full;
        c = failing(std::move(c), Failed::write, ENOSPC);
    }
    // With 2>&1 the diagnostic shares the fate of the answer: after a
    // failed read it is all that stdout gets, on /dev/full it is lost too.
    if (err.err == proc::Stderr::Shared && c.failed == Failed::read) {
        c.out = diagnostic(c.failed, c.error);
    }
    if (err.err == proc::Stderr::ReaderGone && c.failed != Failed::none) {
        c = ended_by(std::move(c), SIGPIPE);
    }
    return c;
}

// Found by GoogleTest, which shows a kind by its name.
std::ostream& operator<<(std::ostream& os, const StderrKind& kind)
{
    return os << kind.name;
}

class StderrKinds : public testing::TestWithParam<StderrKind> {};

TEST_P(StderrKinds, EverySampleUnderEveryObserver)
{
    std::string skipped;
    for (const Sample& sample : samples) {
        const bool chosen = std::find_if(stderr_samples.begin(), stderr_samples.end(), [&sample](const char* name) {
                                return std::string(name) == sample.name;
                            }) != stderr_samples.end();
        if (!chosen) {
            continue;
        }
        const Case c = with_stderr(GetParam(), sample);
        check_crossed(c, skipped);
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << skipped;
    }
}

INSTANTIATE_TEST_SUITE_P(Stderr, StderrKinds, testing::ValuesIn(stderr_kinds),
                         [](const testing::TestParamInfo<StderrKind>& kind) { return std::string(kind.param.name); });

// Every row and property runs under the system-call filter where it can
// (check); here, that the filter stops a call beyond the streams, and that
// the run names it. a_peak_rss, as static as the program, starts a process
// right after its start-up. Where the filter cannot run, every run here
// went without it: this test says why, among the skipped ones.
TEST(SystemCalls, AStoppedCallIsNamed)
{
    if (const char* reason = platform::untouched_refused()) {
        GTEST_SKIP() << "no run here was watched by the system-call filter: " << reason;
    }
    proc::Options options;
    options.in = proc::Stdin::bytes("3 5\n");
    options.wrapper = {A_INJECT_ERROR, untouched_mode, A_PEAK_RSS, "/dev/null"};
    const proc::Result r = proc::run(program(), options);
    EXPECT_EQ(r.signal, SIGSYS) << "status " << testing::PrintToString(r.status) << ", stderr \"" << r.err << "\"";
    EXPECT_EQ(r.out, "");
    const std::string name = r.forbidden_call.substr(0, r.forbidden_call.find(' '));
    const std::vector<std::string> starts = {"clone", "clone3", "fork", "vfork"};
    EXPECT_NE(std::find(starts.begin(), starts.end(), name), starts.end())
        << "named \"" << r.forbidden_call << "\", not a call that starts a process";
}

// The kernel's count of the program's writes, which every row checks
// where it is the program's own: one for the line.
TEST(Observers, WritesAreCounted)
{
    if (const char* reason = platform::writes_not_its_own()) {
        GTEST_SKIP() << reason;
    }
    proc::Options options;
    options.in = proc::Stdin::bytes("3 5\n");
    const proc::Result r = proc::run(program(), options);
    EXPECT_EQ(r.out, "7\n");
    EXPECT_EQ(r.writes, 1) << "/proc/PID/io: its syscw, read before the child was reaped";
}

// A filter ends when a signal says so, silently, by that signal: a shell
// loop over it stops at Ctrl-C, and its caller sees why it ended. Each
// signal comes while the program waits, past start-up; a row that is not
// ended by one shows this on stdout.
Case nudged(std::string name, proc::Stdin in, std::vector<proc::Nudge> nudges, std::string out, int signal = 0)
{
    Case c = with_stdin(std::move(name), std::move(in), std::move(out));
    c.options.nudges = std::move(nudges);
    return signal != 0 ? ended_by(std::move(c), signal) : c;
}

Case needing(Case c, Needs more)
{
    c.also_needs.add(more);
    return c;
}

Case stopped_by(Case c, std::vector<int> stops)
{
    c.stops = std::move(stops);
    return c;
}

// The signals that nohup and a script's background jobs leave ignored.
const std::vector<int> left_alone = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE, SIGTTIN};

// Each of them sent while the program waits, then its input.
std::vector<proc::Nudge> each_then(const std::string& text)
{
    std::vector<proc::Nudge> nudges;
    nudges.reserve(left_alone.size() + 1);
    for (const int signal : left_alone) {
        nudges.push_back(proc::Nudge::send(signal));
    }
    nudges.push_back(proc::Nudge::type(text));
    return nudges;
}

// The caller's settings are the program's: what it leaves ignored or
// blocked stays so, and the signals sent while it waits change nothing.
Case kept(std::string name, bool ignored)
{
    Case c = nudged(std::move(name), proc::Stdin::held(""), each_then("3 5\n"), "7\n");
    (ignored ? c.options.ignored : c.options.blocked) = left_alone;
    return c;
}

// At its default, a signal ends the program even while it waits in a write
// that a full pipe holds up.
Case ended_while_writing(std::string name, int signal)
{
    Case c = nudged(std::move(name), proc::Stdin::bytes("3 5\n"), {proc::Nudge::send_in_write(signal)}, "", signal);
    c.options.out = proc::Stdout::FullHeld;
    return c;
}

using proc::Nudge;

const std::array signals{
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
INSTANTIATE_TEST_SUITE_P(Signals, Run, testing::ValuesIn(signals), case_name);

const std::array arguments{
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
INSTANTIATE_TEST_SUITE_P(Arguments, Run, testing::ValuesIn(arguments), case_name);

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

const std::array environment{
    in_a_busy_environment(),
    // A full non-blocking pipe is the writer's failure: the line is lost.
    fails_to_write("stdout_nonblocking_and_full", proc::Stdout::FullNonBlocking, EAGAIN),
};
INSTANTIATE_TEST_SUITE_P(Environment, Run, testing::ValuesIn(environment), case_name);

// A limit on the size of the files it writes (RLIMIT_FSIZE), with SIGXFSZ
// ignored, as a caller's `ulimit -f` leaves it: a write that reaches the
// limit takes only the part of the line that fits, and the next one fails
// with EFBIG. A part taken is no success: the run fails, as a write to a
// full disk does. The answer here is 12 bytes, of which 5 fit.
Case file_size_limit(std::string name, proc::Stdout out, unsigned long long room, std::string written)
{
    Case c = reads(std::move(name), "0 -1073741824\n", std::move(written));
    c.options.out = out;
    const unsigned long long held = out == proc::Stdout::Append ? std::strlen(proc::earlier_lines) : 0;
    c.options.limits = {{RLIMIT_FSIZE, held + room}};
    return c;
}

Case file_size_limited(std::string name, proc::Stdout out, unsigned long long room, std::string written)
{
    Case c = file_size_limit(std::move(name), out, room, std::move(written));
    c.options.ignored = {SIGXFSZ};
    return failing(std::move(c), Failed::write, EFBIG);
}

// A limit on resources that a filter which opens nothing never reaches.
Case limited_to(std::string name, std::vector<proc::Limit> limits)
{
    Case c = reads(std::move(name), "3 5\n", "7\n");
    c.options.limits = std::move(limits);
    return c;
}

const std::array limits{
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
INSTANTIATE_TEST_SUITE_P(Limits, Run, testing::ValuesIn(limits), case_name);

// How the input ends, beside the end of a pipe or a file that every table
// has, and the half-close of a socket that the Streams tests have: a peer
// that resets its socket (ECONNRESET) makes a read fail, which is no end
// of input, once the bytes that came before it are read; and a terminal
// that hangs up sends SIGHUP, which ends the run, or, ignored, makes the
// read that waits on it fail with EIO.
Case hung_up(std::string name, proc::Stdin in, std::string out)
{
    Case c = nudged(std::move(name), std::move(in), {proc::Nudge::hang_up()}, std::move(out));
    c.options.out = proc::Stdout::Captured;
    return c;
}

const std::array input_ends{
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
INSTANTIATE_TEST_SUITE_P(InputEnds, Run, testing::ValuesIn(input_ends), case_name);

// Run as cron runs a job: a session of its own with no controlling
// terminal, stdin /dev/null or a file, stdout and stderr appended to logs.
// Every other row without a terminal runs in the runner's session, with
// whatever terminal ctest has.
Case from_cron(Case c)
{
    c.name += "_from_cron";
    c.options.no_controlling_terminal = true;
    c.options.err = proc::Stderr::Append;
    if (c.options.out == proc::Stdout::Captured) {
        c.options.out = proc::Stdout::Append;
    }
    return c;
}

const std::array sessions{
    from_cron(with_stdin("dev_null", proc::Stdin::path("/dev/null"), "0\n")),
    from_cron(leaves("file", "3 5 tail", "7\n", 3)),
    from_cron(fails_to_read("stdin_write_only", proc::Stdin::write_only(), EBADF)),
    from_cron(fails_to_write("stdout_full", proc::Stdout::Full, ENOSPC)),
};
INSTANTIATE_TEST_SUITE_P(Sessions, Run, testing::ValuesIn(sessions), case_name);

// On a seekable stdin the run takes only what the two numbers needed, so
// whatever runs next on the same file reads on from there.
const std::array left_unread{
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
INSTANTIATE_TEST_SUITE_P(LeftUnread, Run, testing::ValuesIn(left_unread), case_name);

// Runs that share one stdout pipe, as `for ...; do a & done | sort` does,
// each put down their line whole: no line is split or mixed with another.
TEST(Together, ManyRunsIntoOnePipeKeepEveryLine)
{
    // Each run under a launcher takes tens of megabytes.
    const int runs = under_launcher() ? 100 : 400;
    std::vector<std::string> inputs;
    std::vector<std::string> expected;
    for (int i = 0; i < runs; ++i) {
        // 2 * second - first is 3000000000 + 2i, which wraps to 2^32 less.
        const long long second = 1000000000LL + i;
        inputs.push_back("-1000000000 " + std::to_string(second) + "\n");
        expected.push_back(platform::text(std::to_string(2 * second + 1000000000LL - 4294967296LL) + "\n"));
    }
    const proc::Together together = proc::run_together(program(), inputs, 120);
    ASSERT_FALSE(together.timed_out) << runs << " runs still running after 120 s";
    EXPECT_EQ(together.failures, 0) << "runs that did not exit 0 or wrote to stderr; stderr: "
                                    << testing::PrintToString(together.err) << "; "
                                    << testing::PrintToString(together.endings);
    EXPECT_EQ(together.strays, 0) << "descendants left running after the runs";
    std::vector<std::string> lines;
    const std::string end = platform::text("\n");
    for (std::size_t at = 0; at < together.out.size();) {
        const std::size_t next = together.out.find(end, at);
        const std::size_t stop = next == std::string::npos ? together.out.size() : next + end.size();
        lines.push_back(together.out.substr(at, stop - at));
        at = stop;
    }
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

// Runs one after another on the same open file take successive pairs, as
// `{ a; a; } < pairs` does.
TEST(LeftUnread, SuccessiveRunsTakeSuccessivePairs)
{
    if (const char* reason = platform::no_offset()) {
        GTEST_SKIP() << reason;
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
    ASSERT_TRUE(file);
    const std::string pairs = "1 2\n-3 4\n5";
    ASSERT_EQ(std::fwrite(pairs.data(), 1, pairs.size(), file.get()), pairs.size());
    ASSERT_EQ(std::fflush(file.get()), 0);
    std::rewind(file.get());

    struct Step {
        std::string out;
        long long offset;
    };
    const std::vector<Step> steps = {{"3\n", 3}, {"11\n", 8}, {"-5\n", 10}, {"0\n", 10}};
    proc::Options options;
    options.in = proc::Stdin::descriptor(fileno(file.get()));
    if (const char* reason = platform::watch_system_calls(options)) {
        note_unwatched(reason);
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const proc::Result r = proc::run(program(), options);
        ASSERT_FALSE(r.timed_out) << "run " << i + 1 << " still running after " << options.timeout_seconds << " s";
        EXPECT_EQ(r.forbidden_call, "") << "run " << i + 1;
        EXPECT_EQ(r.out, steps[i].out) << "run " << i + 1;
        EXPECT_EQ(r.offset, steps[i].offset) << "run " << i + 1;
        EXPECT_EQ(r.status, 0) << "run " << i + 1;
    }
}

// However long a number runs, the program holds no more than a buffer of it.
TEST(Memory, PeakStaysFlatOnALongNumber)
{
    // Under a launcher (valgrind, qemu, wine, node) every byte costs many
    // times more; a shorter number, still beyond the margin, shows growth.
    const std::size_t digits = under_launcher() ? std::size_t{4} << 20 : std::size_t{20} << 20;

    proc::Options small;
    small.peak_rss_helper = A_PEAK_RSS;
    small.in = proc::Stdin::bytes("3 5\n");
    if (const char* reason = platform::watch_system_calls(small)) {
        note_unwatched(reason);
    }
    proc::Options large = small;
    large.in = proc::Stdin::bytes("1" + std::string(digits - 1, '7') + " 1\n");
    large.timeout_seconds = 120;

    const proc::Result base = proc::run(program(), small);
    ASSERT_FALSE(base.timed_out) << "\"3 5\" still running after " << small.timeout_seconds << " s";
    const proc::Result r = proc::run(program(), large);
    ASSERT_FALSE(r.timed_out) << "a " << digits << "-digit number still running after " << large.timeout_seconds
                              << " s";
    EXPECT_EQ(base.forbidden_call, "");
    EXPECT_EQ(r.forbidden_call, "");
    ASSERT_EQ(base.out, platform::text("7\n"));
    ASSERT_EQ(r.out, platform::text("-2147483647\n"));
    EXPECT_EQ(r.status, 0) << "signal " << r.signal;
    ASSERT_GT(base.peak_kib.value_or(0), 0);
    ASSERT_TRUE(r.peak_kib.has_value());
    const long more = *r.peak_kib - *base.peak_kib;
    if (const char* reason = platform::memory_grows()) {
        GTEST_SKIP() << "answer checked; peak not (" << more << " KiB more): " << reason;
    }
    EXPECT_LE(more, platform::peak_margin_kib()) << "a " << digits << "-digit number took " << more << " KiB more than \"3 5\"";
}

// A long number under a limit on the address space: where the library holds
// no more than a buffer of it, the answer; where it keeps every digit, the
// allocation fails, and that is a read error. A number for input the
// program never read to its end would be a lie.
TEST(Memory, LongNumberUnderAnAddressSpaceLimit)
{
    if (const char* reason = platform::no_address_space_limit()) {
        GTEST_SKIP() << reason;
    }
    // A static build starts in 4 MiB, a dynamic one well within the limit;
    // the number takes twice the limit.
    constexpr std::size_t limit = std::size_t{16} << 20;
    proc::Options options;
    options.in = proc::Stdin::bytes("1" + std::string(2 * limit - 1, '7') + " 1\n");
    options.limits = {{RLIMIT_AS, limit}};
    options.timeout_seconds = 120;
    if (const char* reason = platform::watch_system_calls(options)) {
        note_unwatched(reason);
    }
    const proc::Result r = proc::run(program(), options);
    ASSERT_FALSE(r.timed_out) << "still running after " << options.timeout_seconds << " s";
    EXPECT_EQ(r.forbidden_call, "");
    const bool answers = platform::no_answer_under_limit() == nullptr;
    EXPECT_EQ(r.out, answers ? "-2147483647\n" : "");
    EXPECT_EQ(r.err, answers ? "" : diagnostic(Failed::read, ENOMEM));
    EXPECT_EQ(r.status, answers ? 0 : 1);
    EXPECT_EQ(r.signal, 0);
}

// A large file with the numbers at its start: the program reads a buffer
// of it, as the untouched filter checks (no read of more than 64 KiB), and
// its peak stays that of "3 5". One that read the whole file at once would
// hold all of it.
TEST(Memory, ReadsALargeFileABufferAtATime)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
    ASSERT_TRUE(file);
    // Sparse: 512 MiB that cost no time to write, blanks and text at the end.
    constexpr long size = 512L << 20;
    const std::string start = "3 5 and some text";
    const std::string end = " and the end\n";
    ASSERT_EQ(std::fwrite(start.data(), 1, start.size(), file.get()), start.size());
    ASSERT_EQ(std::fseek(file.get(), size - static_cast<long>(end.size()), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(end.data(), 1, end.size(), file.get()), end.size());
    ASSERT_EQ(std::fflush(file.get()), 0);
    std::rewind(file.get());

    proc::Options small;
    small.peak_rss_helper = A_PEAK_RSS;
    small.wrapper = {A_INJECT_ERROR, untouched_mode};
    const char* unfiltered = platform::cannot_run(small);
    if (unfiltered != nullptr) {
        small.wrapper.clear();
    }
    small.in = proc::Stdin::bytes("3 5\n");
    proc::Options large = small;
    large.in = proc::Stdin::descriptor(fileno(file.get()));

    const proc::Result base = proc::run(program(), small);
    ASSERT_FALSE(base.timed_out) << "\"3 5\" still running after " << small.timeout_seconds << " s";
    ASSERT_EQ(base.out, platform::text("7\n"))
        << "on \"3 5\"; status " << testing::PrintToString(base.status) << ", signal " << base.signal;
    const proc::Result r = proc::run(program(), large);
    ASSERT_FALSE(r.timed_out) << "still running after " << large.timeout_seconds << " s";
    EXPECT_EQ(r.signal, 0) << "SIGSYS is the filter's: a read of more than 64 KiB, or another call it does not allow: "
                           << r.forbidden_call;
    EXPECT_EQ(r.out, platform::text("7\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    if (platform::no_offset() == nullptr) {
        EXPECT_EQ(r.offset, 3) << "file offset after the run";
    }
    ASSERT_GT(base.peak_kib.value_or(0), 0);
    ASSERT_TRUE(r.peak_kib.has_value());
    const long more = *r.peak_kib - *base.peak_kib;
    EXPECT_LE(more, platform::peak_margin_kib())
        << "a file of " << (size >> 20) << " MiB took " << more << " KiB more than \"3 5\"";
    if (unfiltered != nullptr) {
        GTEST_SKIP() << "answer and peak checked; the size of each read not: " << unfiltered;
    }
}

// The caller's world: every dimension of what a caller hands the program,
// the values the rows give it, the rows that vary it (by the start of
// their full names), and what is checked across it. "Every observer" is
// the list `observers` above, on every run of those rows. What no row
// makes, or no observer can see, is said under `unseen`.
struct Dimension {
    const char* name;
    const char* values;
    std::vector<const char*> rows;
    const char* checked;
    const char* unseen;
};

const std::vector<Dimension> world = {
    {"stdin's kind",
     "pipe; regular file, at its start or an offset; FIFO; stream socket; terminal (canonical, raw, typed "
     "ahead, in the background); /dev/null, /dev/zero; closed; write-only; a directory; non-blocking, empty or "
     "holding a line; endless; held open; the caller's own descriptor of a file",
     {"Streams/Streams.", "Process/Run.", "ReadErrors/Run.", "Terminal/Run.", "LeftUnread/", "InputEnds/Run."},
     "every observer: the answer or the diagnostic, one write, the open file's flags and locks, the offset and "
     "what the next reader gets, a socket still open both ways, the terminal's settings and foreground, "
     "nothing left running; the system-call filter (untouched) where it can run",
     "a character device other than /dev/null, /dev/zero and a terminal"},
    {"stdout's kind",
     "pipe; socket of packets; regular file; O_APPEND file holding lines; stream socket; terminal, of stdin "
     "or its own; /dev/null; /dev/full; closed; pipe whose reader is gone, SIGPIPE at its default or ignored; "
     "full non-blocking pipe; full pipe drained later, or never",
     {"Streams/Streams.", "Process/Run.", "Environment/Run.", "Limits/Run.", "Signals/Run.BehavesAsExpected/sigint_while_writing"},
     "every observer, with an appended file kept byte for byte; a socket of packets counts the writes of "
     "each answer",
     ""},
    {"stderr's kind",
     "socket of packets (every other row); pipe; closed; /dev/full; full non-blocking pipe; pipe whose reader "
     "is gone, SIGPIPE ignored or at its default; regular file; O_APPEND file holding lines; stream socket; terminal of its own; stdout's open "
     "file (2>&1); stdout's terminal",
     {"Stderr/StderrKinds.", "Streams/Streams.EverySampleUnderEveryObserver/pipe_to_terminal_with_stderr"},
     "every observer: status 1 at once where the diagnostic cannot be written, nothing of it on stdout or the "
     "controlling terminal, one write by the kernel's count, stderr's flags unchanged, an appended file kept",
     ""},
    {"streams shared",
     "stdin and stdout one terminal, or one socket; stdout and stderr one open file (2>&1) or one terminal; "
     "many runs on one stdout pipe; runs one after another on one stdin file",
     {"Streams/Streams.EverySampleUnderEveryObserver/terminal_to_terminal", "Stderr/StderrKinds.EverySampleUnderEveryObserver/stdout_s_pipe",
      "Process/Run.BehavesAsExpected/stdin_and_stdout_one_socket",
      "Together.", "LeftUnread.SuccessiveRunsTakeSuccessivePairs"},
     "every observer on each run; lines whole and unmixed, each pair taken in turn",
     "stdin and stdout one file open for reading and writing"},
    {"controlling terminal",
     "that of stdin; one that none of the streams is (Options::controlling_terminal); none, in a session of "
     "its own (Options::no_controlling_terminal)",
     {"Terminal/Run.", "Signals/Run.", "Stderr/StderrKinds.", "Sessions/Run."},
     "every observer, with what reached /dev/tty, the terminal's settings and its foreground",
     "every other row runs in the runner's own session, with whatever controlling terminal ctest has "
     "(none in CI)"},
    {"resource limits",
     "RLIMIT_AS; RLIMIT_FSIZE reached in the line, or before it, SIGXFSZ ignored or at its default, on a "
     "file, an appended file and a pipe; RLIMIT_NOFILE of 3; RLIMIT_CORE 0 on every row",
     {"Memory.LongNumberUnderAnAddressSpaceLimit", "Limits/Run."},
     "every observer: a part of the line written is no success, and an appended file keeps all it held",
     "RLIMIT_STACK, RLIMIT_CPU and the others, which a program that reads two numbers never nears"},
    {"signal dispositions and mask",
     "SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE, SIGTTIN, SIGTTOU, SIGTSTP, SIGXFSZ at their defaults on "
     "every row, or ignored, or blocked, where a row says; signals sent while it reads or writes, stops and "
     "continues",
     {"Signals/Run.", "Terminal/Run.BehavesAsExpected/background_group_reading", "Process/Run.", "Limits/Run.",
      "InputEnds/Run."},
     "every observer: ended silently by the signal, or kept as the caller left it",
     "the other signals, and their place in the mask, are the runner's own"},
    {"environment and arguments",
     "none; numbers, options, an empty one, one of 100000 characters; a German locale; a busy environment "
     "with HOME and PATH unset",
     {"Arguments/Run.", "Process/Run.BehavesAsExpected/locale", "Process/Run.BehavesAsExpected/stdin_closed_in_german",
      "Environment/Run.BehavesAsExpected/busy_environment"},
     "every observer: the same answer, nothing on stderr, English diagnostics",
     ""},
    {"how the input ends",
     "the end of a pipe or file, everywhere; a socket half-closed by its peer; a socket reset by its peer; a "
     "terminal's Ctrl-D, and its hang-up; within a number; never, or not before a signal",
     {"Streams/Streams.EverySampleUnderEveryObserver/socket_to", "InputEnds/Run.", "Terminal/Run.",
      "Process/Run.BehavesAsExpected/endless", "Signals/Run."},
     "every observer: a reset or a hang-up is a read error or the signal, never an end of input",
     "a FIFO whose writer closes and another opens"},
};

// Each dimension names rows that exist, so the list stays true as tables
// change; what no row or observer reaches is shown in the test's output.
TEST(World, EveryDimensionNamesRowsThatExist)
{
    std::vector<std::string> names;
    const testing::UnitTest& tests = *testing::UnitTest::GetInstance();
    for (int i = 0; i < tests.total_test_suite_count(); ++i) {
        const testing::TestSuite& suite = *tests.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            names.push_back(std::string(suite.name()) + "." + suite.GetTestInfo(j)->name());
        }
    }
    for (const Dimension& d : world) {
        EXPECT_NE(std::string(d.values), "") << d.name;
        EXPECT_NE(std::string(d.checked), "") << d.name;
        if (*d.unseen != '\0') {
            std::cout << d.name << ", not reached: " << d.unseen << "\n";
        }
        for (const char* const row : d.rows) {
            const std::string start = row;
            const bool found = std::any_of(names.begin(), names.end(), [&start](const std::string& name) {
                return name.compare(0, start.size(), start) == 0;
            });
            EXPECT_TRUE(found) << d.name << ": no row " << row;
        }
    }
}

} // namespace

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
