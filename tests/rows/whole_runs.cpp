// SPDX-License-Identifier: MIT
// The whole-run tests: what no single row can show, such as runs that
// share a pipe or a file, the peak of memory, the filter itself, and the
// program's start. Each run is a row of its own too, under the filter and
// every observer (check.h), or the test notes why not.
#include "builders.h"
#include "check.h"
#include "platform.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace rows {
namespace {

// Run first, as a CTest fixture: when the program cannot run at all, this
// one says why, and the rest are not run. Its run is a row too: one that
// breaks a promise of every row on "3 5" fails here, and the rest are not
// run either.
TEST(Startup, ProgramRuns)
{
    observed(reads("program_runs", "3 5\n", "7\n"), [](const Case& c, const proc::Result& r) {
        std::string command;
        for (const std::string& word : proc::launcher()) {
            command += word + " ";
        }
        command += program();
        ASSERT_EQ(r.exec_error, 0) << "cannot execute " << command << ": " << std::strerror(r.exec_error);
        ASSERT_FALSE(r.timed_out) << command << " timed out on \"3 5\" after " << c.options.timeout_seconds << " s";
        ASSERT_TRUE(r.status == 0 && r.out == c.out)
            << command << " does not work: on \"3 5\" it gave status " << testing::PrintToString(r.status)
            << ", signal " << r.signal << ", stdout \"" << r.out << "\", stderr \"" << r.err << "\""
            << (r.forbidden_call.empty() ? "" : ", stopped by the system-call filter at " + r.forbidden_call);
    });
}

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
    note("observers not applied", "the filter ends this run on purpose, in a helper run in the program's place");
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
    const proc::Result r = observed(reads("writes_counted", "3 5\n", "7\n")).result;
    EXPECT_EQ(r.writes, 1) << "/proc/PID/io: its syscw, read before the child was reaped";
}

// Runs that share one stdout pipe, as `for ...; do a & done | sort` does,
// each put down their line whole: no line is split or mixed with another.
TEST(Together, ManyRunsIntoOnePipeKeepEveryLine)
{
    // Each run under a launcher takes tens of megabytes.
    const int runs = platform::costs().together;
    std::vector<std::string> inputs;
    std::vector<std::string> answers;
    std::vector<std::string> expected;
    for (int i = 0; i < runs; ++i) {
        // 2 * second - first is 3000000000 + 2i, which wraps to 2^32 less.
        const long long second = 1000000000LL + i;
        inputs.push_back("-1000000000 " + std::to_string(second) + "\n");
        answers.push_back(std::to_string(2 * second + 1000000000LL - 4294967296LL) + "\n");
        expected.push_back(platform::text(answers.back()));
    }
    // The runs together report their lines, how each ended, their stderr
    // and what they left running; each input alone, the first and the
    // last, is a row under every observer.
    note("observers not applied",
         "run_together reports no flags, locks, terminal or count of writes of its runs: the first and the last "
         "input are checked alone");
    for (const std::size_t i : {std::size_t{0}, inputs.size() - 1}) {
        SCOPED_TRACE("input " + std::to_string(i + 1) + " alone");
        observed(reads("together_" + std::to_string(i + 1), inputs[i], answers[i]));
    }
    proc::Options options;
    options.timeout_seconds = 120;
    if (const char* reason = platform::watch_system_calls(options)) {
        note("system calls not watched", reason);
    }
    const proc::Together together = proc::run_together(program(), inputs, options);
    ASSERT_FALSE(together.timed_out) << runs << " runs still running after 120 s";
    EXPECT_EQ(together.forbidden_call, "") << "a system call that tests/inject_error.cpp's untouched does not allow";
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
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string run = "run " + std::to_string(i + 1);
        SCOPED_TRACE(run);
        const proc::Result r =
            observed(with_stdin(run, proc::Stdin::descriptor(fileno(file.get())), steps[i].out)).result;
        // A run still reading would leave the next one a file in use.
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.offset, steps[i].offset);
    }
}

// The row run under the helper that measures its peak (tests/peak_rss.cpp).
Case measured(Case c)
{
    c.options.peak_rss_helper = A_PEAK_RSS;
    return c;
}

// However long a number runs, the program holds no more than a buffer of it.
TEST(Memory, PeakStaysFlatOnALongNumber)
{
    // Under a launcher (valgrind, qemu, wine, node) every byte costs many
    // times more; a shorter number, still beyond the margin, shows growth.
    const std::size_t digits = platform::costs().long_number_mib << 20U;
    Case large = measured(reads("long_number", "1" + std::string(digits - 1, '7') + " 1\n", "-2147483647\n"));
    large.options.timeout_seconds = 120;

    const proc::Result base = observed(measured(reads("3_5", "3 5\n", "7\n"))).result;
    ASSERT_FALSE(HasFailure()) << "on \"3 5\", which the peak is measured against";
    const proc::Result r = observed(large).result;
    ASSERT_FALSE(HasFailure()) << "on a " << digits << "-digit number";
    ASSERT_GT(base.peak_kib.value_or(0), 0);
    ASSERT_TRUE(r.peak_kib.has_value());
    const long more = *r.peak_kib - *base.peak_kib;
    if (const char* reason = platform::memory_grows()) {
        GTEST_SKIP() << "answer checked; peak not (" << more << " KiB more): " << reason;
    }
    EXPECT_LE(more, platform::peak_margin_kib())
        << "a " << digits << "-digit number took " << more << " KiB more than \"3 5\"";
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
    const std::string in = "1" + std::string(2 * limit - 1, '7') + " 1\n";
    Case row = platform::no_answer_under_limit() == nullptr
                   ? reads("long_number", in, "-2147483647\n")
                   : fails_to_read("long_number", proc::Stdin::bytes(in), ENOMEM);
    row.options.limits = {{RLIMIT_AS, limit}};
    row.options.timeout_seconds = 120;
    observed(row);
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

    const proc::Result base = observed(measured(reads("3_5", "3 5\n", "7\n"))).result;
    ASSERT_FALSE(HasFailure()) << "on \"3 5\", which the peak is measured against";
    // SIGSYS, and a stopped call, are the filter's: a read of more than
    // 64 KiB, or another call it does not allow.
    const Watched run =
        observed(measured(with_stdin("large_file", proc::Stdin::descriptor(fileno(file.get())), "7\n")));
    const proc::Result& r = run.result;
    if (platform::no_offset() == nullptr) {
        EXPECT_EQ(r.offset, 3) << "file offset after the run";
    }
    ASSERT_GT(base.peak_kib.value_or(0), 0);
    ASSERT_TRUE(r.peak_kib.has_value());
    const long more = *r.peak_kib - *base.peak_kib;
    EXPECT_LE(more, platform::peak_margin_kib())
        << "a file of " << (size >> 20) << " MiB took " << more << " KiB more than \"3 5\"";
    if (!run.unwatched.empty()) {
        GTEST_SKIP() << "answer and peak checked; the size of each read not: " << run.unwatched;
    }
}

} // namespace
} // namespace rows
