// SPDX-License-Identifier: MIT
// The crossings: every kind of stream a caller hands the program, each
// kind one entry of its table, crossed with the others and with a few
// inputs that stand for the rest, every run under every observer (check.h).
#include "builders.h"
#include "check.h"
#include "program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <iostream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace rows {
namespace {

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

// A kind of stdout, with its own rule for what a run leaves there, if any
// (from the case as the sample and stdin's kind made it, and what the
// numbers took), and, for a kind that is made of stdin's file, why it
// pairs with no other stdin.
struct StdoutKind {
    const char* name;
    proc::Stdout out;
    bool err_on_terminal = false;
    Case (*rule)(Case, long long taken) = nullptr;
    const char* file_stdin_only = nullptr;
};

const char* const made_of_stdin_s_file = "it is made of the regular file of stdin, which no other stdin has";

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
    // The line goes over bytes at the offset, the others kept (1<>file).
    {"file_holding_data", proc::Stdout::Overwritten, false, in_place},
    // <>file >&0: the line goes where the read-ahead was handed back to.
    {"stdin_s_open_file", proc::Stdout::StdinFile, false, in_place, made_of_stdin_s_file},
    // <file 1<>file: the read-ahead took the file before the line went
    // over its start.
    {"stdin_s_file_reopened", proc::Stdout::StdinFileReopened, false, in_place, made_of_stdin_s_file},
};

bool a_file(const StdinKind& in)
{
    return in.carrying(samples.front()).kind == proc::Stdin::Kind::File;
}

// Whether the two kinds can be one run's streams.
bool pairs(const StdinKind& in, const StdoutKind& out)
{
    return out.file_stdin_only == nullptr || a_file(in);
}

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
        c = injected(failing(std::move(c), sample.failed, EIO), call_name(sample.failed), sample.fd, EIO);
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
    return out.rule != nullptr ? out.rule(std::move(c), sample.taken) : c;
}

// Each kind of stdin with each kind of stdout, one test for every sample.
// Where a run is cheap, every sample runs; under a launcher whose runs cost
// tens of times more (the costs of .ci/platforms.json), text after the
// numbers and the two failures where either stream is a pipe, and text
// after the numbers alone elsewhere. /dev/null carries none of the inputs.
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
            if (pairs(in, out)) {
                pairings.push_back({&in, &out});
            }
        }
    }
    return pairings;
}

// Each pairing left out is one the runner refuses to make, for the reason
// its stdout kind gives.
TEST(Pairings, LeftOutCannotBeMade)
{
    int left_out = 0;
    for (const StdinKind& in : stdin_kinds) {
        for (const StdoutKind& out : stdout_kinds) {
            if (pairs(in, out)) {
                continue;
            }
            ++left_out;
            std::cout << in.name << " to " << out.name << ": " << out.file_stdin_only << "\n";
            const Case c = crossed(in, out, samples.front());
            EXPECT_THROW(proc::run(program(), c.options), std::logic_error) << in.name << " to " << out.name;
        }
    }
    EXPECT_GT(left_out, 0);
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
        if (!carried || (!platform::costs().every_sample && !text && !(plain && sample.failed != Failed::none))) {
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

} // namespace
} // namespace rows
