// SPDX-License-Identifier: MIT
// The builders and modifiers of rows (builders.h).
#include "builders.h"

#include "needs.h"

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <utility>

namespace rows {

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

Case reads(std::string name, std::string in, std::string out)
{
    return with_stdin(std::move(name), proc::Stdin::bytes(std::move(in)), std::move(out));
}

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

// The program takes no arguments: whatever they are, the numbers come from
// stdin.
Case given(std::string name, std::vector<std::string> args)
{
    Case c = reads(std::move(name), "3 5\n", "7\n");
    c.options.args = std::move(args);
    return c;
}

Case in_locale(Case c, const std::string& locale)
{
    const std::string language = locale.substr(0, locale.find('_'));
    c.options.env = {"LC_ALL=" + locale, "LANG=" + locale, "LC_NUMERIC=" + locale, "LANGUAGE=" + language};
    return c;
}

Case in_place(Case c, long long taken)
{
    c.in_place = taken;
    return c;
}

Case written_over(std::string name, proc::Stdin in, proc::Stdout out, std::string line, long long taken)
{
    Case c = with_stdin(std::move(name), std::move(in), std::move(line));
    c.options.out = out;
    return in_place(std::move(c), taken);
}

// The peer has shut the socket for writing: the answer goes back on it,
// and it stays open the other way.
Case on_one_socket(std::string name, std::string in, std::string out)
{
    Case c = with_stdin(std::move(name), proc::Stdin::socket(std::move(in)), std::move(out));
    c.options.out = proc::Stdout::StdinSocket;
    return c;
}

// An answer must not wait for more than the line, or for a second Ctrl-D.
// What the terminal shows is the echo of the keys (Ctrl-D shows nothing)
// and then the answer, each line end as "\r\n".
Case at_terminal(std::string name, std::vector<proc::Keys> keys, std::string shown)
{
    return with_stdin(std::move(name), proc::Stdin::terminal(std::move(keys)), std::move(shown));
}

Case ignoring(Case c, std::vector<int> signals)
{
    c.options.ignored = std::move(signals);
    return c;
}

Case injected(Case c, const char* call, int fd, int error)
{
    c.options.wrapper = {A_INJECT_ERROR, call, std::to_string(fd), std::to_string(error)};
    return c;
}

// Nothing but its streams: the program opens no file, maps none, makes no
// socket, starts no process or thread and syncs nothing, whether it
// answers or fails.
Case untouched(Case c)
{
    c.name += "_untouched";
    c.options.wrapper = {A_INJECT_ERROR, untouched_mode};
    return c;
}

// Each signal comes while the program waits, past start-up; a row that is
// not ended by one shows this on stdout.
Case nudged(std::string name, proc::Stdin in, std::vector<proc::Nudge> nudges, std::string out, int signal)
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

namespace {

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

} // namespace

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

// A write that reaches the limit takes only the part of the line that
// fits. The answer here is 12 bytes; an appended file's limit counts what
// it held before.
Case file_size_limit(std::string name, proc::Stdout out, unsigned long long room, std::string written)
{
    Case c = reads(std::move(name), "0 -1073741824\n", std::move(written));
    c.options.out = out;
    const unsigned long long held = out == proc::Stdout::Append ? std::strlen(proc::earlier_lines) : 0;
    c.options.limits = {{RLIMIT_FSIZE, held + room}};
    return c;
}

// With SIGXFSZ ignored, as a caller's `ulimit -f` leaves it, the write
// after the part that fitted fails with EFBIG. A part taken is no success:
// the run fails, as a write to a full disk does.
Case file_size_limited(std::string name, proc::Stdout out, unsigned long long room, std::string written)
{
    Case c = ignoring(file_size_limit(std::move(name), out, room, std::move(written)), {SIGXFSZ});
    return failing(std::move(c), Failed::write, EFBIG);
}

// A limit on resources that a filter which opens nothing never reaches.
Case limited_to(std::string name, std::vector<proc::Limit> limits)
{
    Case c = reads(std::move(name), "3 5\n", "7\n");
    c.options.limits = std::move(limits);
    return c;
}

// A terminal that hangs up sends SIGHUP, which ends the run, or, ignored,
// makes the read that waits on it fail with EIO. Its stdout is a pipe.
Case hung_up(std::string name, proc::Stdin in, std::string out)
{
    Case c = nudged(std::move(name), std::move(in), {proc::Nudge::hang_up()}, std::move(out));
    c.options.out = proc::Stdout::Captured;
    return c;
}

// A session of its own with no controlling terminal, stderr appended to a
// log, and stdout too where the row gives a pipe. Every other row without
// a terminal runs in the runner's session, with whatever terminal ctest has.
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

} // namespace rows
