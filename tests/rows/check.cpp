// SPDX-License-Identifier: MIT
// The observers, each one promise checked on every run, and check(), which
// runs a row under the filter and all of them.
#include "check.h"

#include "platform.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace rows {

std::string diagnostic(Failed call, int error)
{
    return std::string("a: ") + call_name(call) + " error: " + platform::message(error) + "\n";
}

bool in_ci()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

void note(const std::string& what, const std::string& reason)
{
    static std::set<std::string> noted;
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    if (noted.insert(name + ": " + what).second) {
        std::printf("note: %s: %s\n", what.c_str(), reason.c_str());
        std::string key = what;
        std::replace(key.begin(), key.end(), ' ', '_');
        testing::Test::RecordProperty(key, reason);
    }
}

namespace {

const std::string unwatched = "system calls not watched";

// Whether the row limits the size of a file it writes (RLIMIT_FSIZE): a
// write that reaches the limit takes only a part of the line, and the
// rest is a second write, which fails.
bool cuts_writes(const proc::Options& options)
{
    return std::any_of(options.limits.begin(), options.limits.end(),
                       [](const proc::Limit& limit) { return limit.resource == RLIMIT_FSIZE; });
}

// What the filter's listener does to the writes on this descriptor
// (tests/inject_error.cpp's write FD ...): "short", an errno, or nothing.
std::string write_fault(const proc::Options& options, int fd)
{
    const std::vector<std::string>& w = options.wrapper;
    for (std::size_t i = 0; i + 2 < w.size(); ++i) {
        if (w[i] == "write" && w[i + 1] == std::to_string(fd)) {
            return w[i + 2];
        }
    }
    return {};
}

// Whether the listener cuts the first write on this descriptor short: the
// program writes the rest in a second call, which finishes the line or the
// diagnostic, no second one; the listener sees both calls, and the kernel
// does not count the first, which the listener answered.
int cut_short(const proc::Options& options, int fd)
{
    return write_fault(options, fd) == "short" ? 1 : 0;
}

// Whether the listener answers the write on this descriptor with a failure
// of its own, which the kernel then never counts. The diagnostic is the
// one write on 2, so that failure is its.
bool failed_by_listener(const proc::Options& options, int fd)
{
    const std::string fault = write_fault(options, fd);
    return !fault.empty() && fault != "short";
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
    const bool diagnosed = c.failed != Failed::none && !c.diagnostic_lost && !c.options.err_on_terminal &&
                           proc::err_shown(c.options.err);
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
        EXPECT_EQ(r.err_writes, err.empty() ? 0 : 1 + cut_short(c.options, 2));
    }
    EXPECT_EQ(r.status, c.status >= 0 ? std::optional<int>(c.status) : std::nullopt) << unread;
}

// The line goes out in one write, on every kind of stdout, so that runs
// sharing one never mix their lines: the kernel counts the calls. A run
// that fails to read writes its diagnostic alone; one that fails to write,
// or is ended, tries the line once at most.
void expect_one_write_counted(const Case& c, const proc::Result& r)
{
    if (const char* reason = platform::writes_not_its_own()) {
        note("write calls not counted", reason);
        return;
    }
    if (!c.options.peak_rss_helper.empty()) {
        note("write calls not counted", "the helper that measures the peak runs in the program's place");
        return;
    }
    // The kernel counts no write to a closed descriptor, nor one that the
    // listener answered.
    const long diagnostics = c.failed != Failed::none && c.options.err != proc::Stderr::Closed &&
                                     !failed_by_listener(c.options, 2)
                                 ? 1
                                 : 0;
    const long rest = cuts_writes(c.options) ? 1 : 0;
    const bool line_only = c.status == 0 || c.failed == Failed::read;
    if (line_only) {
        EXPECT_EQ(r.writes, diagnostics + (c.status == 0 ? 1 : 0)) << "write calls";
    } else {
        EXPECT_TRUE(r.writes.has_value()) << "write calls not counted";
        EXPECT_LE(r.writes, diagnostics + 1 + rest) << "write calls";
    }
    // The filter's listener sees each write call, made or failed, on a
    // closed or full stderr too, where nothing reads the writes back: the
    // diagnostic once where the run fails, at most once where a signal
    // ends it (at that write, for SIGPIPE), and the line at most once.
    if (r.write_calls) {
        const auto on = [&r](int fd) {
            const auto found = r.write_calls->find(fd);
            return found == r.write_calls->end() ? 0 : found->second;
        };
        const int diagnosed = c.failed != Failed::none ? 1 + cut_short(c.options, 2) : 0;
        const std::string seen = "calls that wrote to stderr, as the filter's listener saw them: the diagnostic is "
                                 "one write, made once, and its rest where the listener cut it short";
        if (c.signal == 0) {
            EXPECT_EQ(on(2), diagnosed) << seen;
        } else {
            EXPECT_LE(on(2), diagnosed) << seen;
        }
        const int cut = cut_short(c.options, 1);
        if (line_only) {
            EXPECT_EQ(on(1), c.status == 0 ? 1 + cut : 0)
                << "calls that wrote to stdout, as the filter's listener saw them";
        } else {
            EXPECT_LE(on(1), 1 + rest + cut) << "calls that wrote to stdout, as the filter's listener saw them: the "
                                             << "line is tried once";
        }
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
// the program left, the next writer of a file as stdout writes just past
// the line, and a socket still carries bytes every way the caller left open.
void expect_usable_after(const Case& c, const proc::Result& r)
{
    if (c.left) {
        EXPECT_TRUE(r.left.has_value()) << "what the next reader of stdin gets could not be read";
        EXPECT_EQ(r.left, c.left) << "what the next reader of stdin gets";
    }
    if (c.out_offset >= 0) {
        EXPECT_EQ(r.out_offset, c.out_offset) << "the offset of the file on stdout after the run";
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
// (run_watched), it stopped no call, and it names the one it stopped.
void expect_no_call_stopped(const Case&, const proc::Result& r)
{
    EXPECT_EQ(r.forbidden_call, "") << "a system call that tests/inject_error.cpp's untouched does not allow";
}

const std::vector<Observer> observers = {
    expect_answer, expect_one_write_counted, expect_shared_unchanged, expect_usable_after,
    expect_terminal_as_left, expect_nothing_left_running, expect_no_call_stopped,
};

// An answer on a pipe is one write, so that runs sharing a stdout never mix
// their lines: the row again, with a socket that keeps each write apart.
void expect_one_write(const Case& c)
{
    // A descriptor of the caller's is read on by the first run: a second
    // would start where that one left off.
    const bool answers = c.status == 0 && !c.out.empty() && c.options.in.kind != proc::Stdin::Kind::Descriptor;
    if (!answers || c.options.out != proc::Stdout::Captured) {
        return;
    }
    proc::Options options = c.options;
    options.out = proc::Stdout::Packets;
    const proc::Result r = proc::run(program(), options);
    EXPECT_EQ(r.out, c.out) << "on a socket as stdout";
    EXPECT_EQ(r.out_writes, 1 + cut_short(c.options, 1)) << "writes that made up the answer: the line, and its rest "
                                                             "where the listener cut it short";
    EXPECT_EQ(r.status, 0) << "on a socket as stdout";
    observe(c, r);
}

} // namespace

Watched run_watched(proc::Options& options)
{
    const bool injects = !options.wrapper.empty();
    Watched run;
    if (const char* reason = platform::watch_system_calls(options)) {
        run.unwatched = reason;
        note(unwatched, reason);
    }
    run.result = proc::run(program(), options);
    if (platform::filter_refused(options, run.result)) {
        if (in_ci()) {
            ADD_FAILURE() << "cannot install the filter: " << run.result.err;
        }
        if (injects) {
            run.not_run = "cannot inject the failure here: " + run.result.err;
            return run;
        }
        // Only watched, not injected: the run again without the filter.
        run.unwatched = run.result.err;
        note(unwatched, run.unwatched);
        options.wrapper.clear();
        run.result = proc::run(program(), options);
    }
    return run;
}

std::string cannot_check(const Case& row)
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
    return {};
}

void observe(const Case& c, const proc::Result& r)
{
    for (const Observer observer : observers) {
        observer(c, r);
    }
}

Watched observed(const Case& row, Observer first)
{
    const std::string cannot = cannot_check(row);
    Case c = platform::expected(row);
    Watched run = run_watched(c.options);
    if (first != nullptr) {
        first(c, run.result);
        if (testing::Test::HasFatalFailure()) {
            return run;
        }
    }
    if (cannot.empty()) {
        observe(c, run.result);
    } else {
        note("observers not applied", cannot);
    }
    return run;
}

std::string check(const Case& row)
{
    if (std::string reason = cannot_check(row); !reason.empty()) {
        return reason;
    }
    Case c = platform::expected(row);
    const Watched run = run_watched(c.options);
    if (!run.not_run.empty()) {
        return run.not_run;
    }
    observe(c, run.result);
    expect_one_write(c);
    if (c.offset >= 0) {
        if (const char* reason = platform::no_offset()) {
            return std::string("output checked; offset not: ") + reason;
        }
        EXPECT_EQ(run.result.offset, c.offset) << "file offset after the run";
    }
    return {};
}

} // namespace rows
