// SPDX-License-Identifier: MIT
// The words of the runner (tests/process.h): the streams, limits, signals
// and nudges a run is given, and what it reports.
#pragma once

#include <csignal>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace proc {

// Bytes that never change once made, shared by every copy: GoogleTest
// copies each row several times as it registers it, in every test process,
// and a row's input may be a megabyte.
class Text {
public:
    Text() = default;
    // Implicit, as the std::string that it stands for: a row gives bytes.
    // cppcheck-suppress noExplicitConstructor
    Text(std::string bytes) : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}
    [[nodiscard]] const std::string& str() const { return bytes_ ? *bytes_ : none(); }
    operator const std::string&() const { return str(); }
    [[nodiscard]] bool empty() const { return str().empty(); }

private:
    static const std::string& none()
    {
        static const std::string nothing;
        return nothing;
    }
    std::shared_ptr<const std::string> bytes_;
};

// Keys typed at a terminal, after a pause.
struct Keys {
    int pause_ms;
    std::string text;
};

struct Stdin {
    enum class Kind {
        Bytes, Endless, Closed, Path, WriteOnly, NonBlocking, File, Descriptor, Terminal, BackgroundTerminal,
        Held, Fifo, Socket, SocketReset
    };
    Kind kind = Kind::Bytes;
    Text text;        // the bytes, a prefix, a path or a file's contents
    int fd = -1;      // for Descriptor
    std::vector<Keys> keys = {}; // for Terminal
    std::string ahead = {}; // for Terminal: keys typed before the child starts
    std::size_t at = 0;     // for File: the offset it is opened at
    bool raw = false;       // for Terminal: in raw mode, as an editor or a REPL leaves it

    // A pipe that delivers these bytes, then ends.
    static Stdin bytes(std::string text) { return {Kind::Bytes, std::move(text)}; }
    // The prefix, then NUL bytes for as long as the child keeps its stdin open.
    static Stdin endless(std::string prefix) { return {Kind::Endless, std::move(prefix)}; }
    static Stdin closed() { return {Kind::Closed, {}}; }
    // The path opened for reading.
    static Stdin path(std::string path) { return {Kind::Path, std::move(path)}; }
    // A descriptor open for writing only: every read fails with EBADF.
    static Stdin write_only() { return {Kind::WriteOnly, {}}; }
    // A pipe in non-blocking mode holding the prefix. Its writer keeps it open
    // and adds nothing until the child has finished, so each read past the
    // prefix fails with EAGAIN, and a child that waited for more would time out.
    static Stdin nonblocking(std::string prefix) { return {Kind::NonBlocking, std::move(prefix)}; }
    // A regular file with these contents, opened at this offset;
    // Result::offset reports where the child left the file offset.
    static Stdin file(std::string contents, std::size_t at = 0)
    {
        return {Kind::File, std::move(contents), -1, {}, {}, at};
    }
    // A descriptor the caller owns, shared with the child as it is.
    static Stdin descriptor(int fd) { return {Kind::Descriptor, {}, fd}; }
    // A pseudo-terminal in canonical mode with echo, the child's controlling
    // terminal, in a job-control session that the child leads: the caller's
    // shell is in a group of its own in the same session, and the child's
    // group, which holds another of the shell's children, is in the
    // foreground and not orphaned, so job control stops it as it would any
    // job. The keys are typed in turn; the terminal stays open until the
    // child has finished. With Stdout::Terminal it is the child's stdout
    // too: Result::out then holds all it showed, the echo of the keys
    // included, with each line end as "\r\n".
    static Stdin terminal(std::vector<Keys> keys) { return {Kind::Terminal, {}, -1, std::move(keys)}; }
    // The terminal as above, with these keys already typed when the child
    // starts, as keys typed while the previous command still ran.
    static Stdin type_ahead(std::string keys) { return {Kind::Terminal, {}, -1, {}, std::move(keys)}; }
    // The terminal as above, but with the shell's group in the foreground:
    // a read stops the child by SIGTTIN, or fails with EIO where the caller
    // ignores SIGTTIN (Options::ignored).
    static Stdin background_terminal() { return {Kind::BackgroundTerminal, {}}; }
    // A pipe holding the prefix, its writer kept open: a child that wants
    // more waits in its read until a nudge (Options::nudges) brings it.
    static Stdin held(std::string prefix) { return {Kind::Held, std::move(prefix)}; }
    // A named pipe holding these bytes, then ended by its writer.
    static Stdin fifo(std::string text) { return {Kind::Fifo, std::move(text)}; }
    // A stream socket holding these bytes, then shut for writing by its
    // peer: the child's end stays open for writing.
    static Stdin socket(std::string text) { return {Kind::Socket, std::move(text)}; }
    // A stream socket holding these bytes, whose peer then resets it: it
    // closes with bytes from the child's end unread, so that once the bytes
    // are read, the next read fails with ECONNRESET.
    static Stdin socket_reset(std::string text) { return {Kind::SocketReset, std::move(text)}; }
    // The terminal as above, in raw mode: no line editing (VMIN 1, VTIME 0,
    // so a read returns each key as it comes), no echo, no signal keys, no
    // output processing, and Enter sending CR, which nothing turns into a
    // line end.
    static Stdin raw_terminal(std::vector<Keys> keys)
    {
        Stdin in = terminal(std::move(keys));
        in.raw = true;
        return in;
    }
};

inline bool at_terminal(const Stdin& in)
{
    return in.kind == Stdin::Kind::Terminal || in.kind == Stdin::Kind::BackgroundTerminal;
}

enum class Stdout {
    Captured,   // a pipe
    Closed,
    Full,       // /dev/full: every write fails with ENOSPC
    BrokenPipe, // a pipe with no reader, SIGPIPE ignored: writes fail with EPIPE
    ReaderGone, // a pipe with no reader, SIGPIPE at its default
    // A socket that keeps the boundaries of each write, so that
    // Result::out_writes counts the writes that made up Result::out.
    Packets,
    // A pipe in non-blocking mode, filled until a write fails with EAGAIN,
    // its reader open but reading nothing: every write fails with EAGAIN.
    FullNonBlocking,
    // A blocking pipe, full when the child starts, that the runner drains
    // only once the child waits in a write to it; or never drains
    // (FullHeld), so that the child waits until it is ended.
    FullThenDrained,
    FullHeld,
    File,       // a new empty regular file
    Append,     // a regular file holding earlier_lines, opened with O_APPEND
    Socket,     // a stream socket
    // The open socket of stdin (Stdin::socket), as inetd hands a server its
    // connection as both.
    StdinSocket,
    // A terminal: that of stdin when stdin is one, otherwise a terminal of
    // its own, which is not the child's controlling terminal.
    Terminal,
    DevNull,
    // A regular file holding held_data, open for reading and writing, not
    // appending, at held_at, as `1<>file` leaves it once a caller has moved
    // past what it keeps: the line goes over the bytes at the offset, and
    // the file keeps all the others. Result::out is all it holds after the
    // run, Result::out_offset where its offset is left.
    Overwritten,
    // The open file of a file stdin (Stdin::file), as `<>file >&0` gives:
    // one file offset for both streams. Result::out is all the file holds
    // after the run, Result::offset where the shared offset is left.
    StdinFile,
    // The file of a file stdin opened again, for reading and writing, at
    // its start, as `<file 1<>file` gives: two open files on one file, each
    // with an offset of its own. Result::out is all the file holds after
    // the run.
    StdinFileReopened,
};

// What an appended file (Stdout::Append, Stderr::Append) holds before the
// run: lines of other runs, as a log holds them, the last without its end.
inline constexpr const char* earlier_lines = "an earlier line\n\tand another\nthe last, unfinished";

// What a file to be overwritten (Stdout::Overwritten) holds before the
// run, and where it is opened: bytes before the offset and after it, and
// no line end, so that each line end the file holds after the run is the
// program's.
inline constexpr const char* held_data = "kept: the answer goes over these bytes, the rest stays";
inline constexpr std::size_t held_at = 5;

// The kinds of standard error. Each but Packets and Shared is one that a
// shell's redirection gives; what the child wrote is in Result::err where
// it can be read back.
enum class Stderr {
    // A socket that keeps the boundaries of each write, so that
    // Result::err_writes counts the writes that made up Result::err.
    Packets,
    Pipe,
    Closed,
    Full,            // /dev/full: every write fails with ENOSPC
    FullNonBlocking, // a non-blocking pipe, full, its reader open: writes fail with EAGAIN
    BrokenPipe,      // a pipe with no reader, SIGPIPE ignored: writes fail with EPIPE
    ReaderGone,      // a pipe with no reader, SIGPIPE at its default
    File,            // a new empty regular file
    Append,          // a regular file holding earlier_lines, opened with O_APPEND
    Socket,          // a stream socket
    Terminal,        // a terminal of its own, not the child's controlling terminal
    Shared,          // the open file of stdout (2>&1): what the child wrote is in Result::out
};

// Whether what the child writes to this stderr can be read back into
// Result::err.
inline bool err_shown(Stderr kind)
{
    return kind == Stderr::Packets || kind == Stderr::Pipe || kind == Stderr::File || kind == Stderr::Append ||
           kind == Stderr::Socket || kind == Stderr::Terminal;
}

// A limit on a resource (setrlimit), soft and hard, set in the child after
// the fork.
struct Limit {
    int resource;
    unsigned long long value;
};

// Something done to the child once it waits: a signal sent to it, input
// added to its stdin (typed, at a terminal), or the foreground of its
// terminal given to its group or taken back. Each waits until the child is
// blocked in a read of its stdin (or a write to its stdout, where `in_write`
// says so), as /proc shows; SIGCONT waits until it is stopped instead. So a
// signal never arrives before the child is ready for it, where a handler it
// installs at start-up would be missed.
struct Nudge {
    enum class Act { Signal, Type, Foreground, Background, HangUp };
    Act act = Act::Signal;
    int signal = 0;        // for Signal
    std::string text;      // for Type
    bool in_write = false; // waits for a write to stdout instead of a read
    bool stopped = false;  // waits until the child is stopped instead

    static Nudge send(int signal) { return {Act::Signal, signal, {}, false, signal == SIGCONT}; }
    static Nudge send_in_write(int signal) { return {Act::Signal, signal, {}, true}; }
    static Nudge type(std::string text) { return {Act::Type, 0, std::move(text)}; }
    // What the caller's shell does with a stopped job at a terminal: gives
    // its group the foreground (fg), or takes the foreground back (bg), and
    // continues it.
    static Nudge foreground() { return {Act::Foreground, 0, {}, false, true}; }
    static Nudge background() { return {Act::Background, 0, {}, false, true}; }
    // The terminal hung up, as when its window is closed: the runner closes
    // its master side, the only one, so that the kernel sends SIGHUP to the
    // child, which leads the session, and a read of the terminal returns
    // the end of the input. Its settings are not watched in such a row.
    static Nudge hang_up() { return {Act::HangUp, 0, {}, false, false}; }
};

struct Options {
    Stdin in = Stdin::bytes({});
    Stdout out = Stdout::Captured;
    bool err_on_terminal = false; // stderr on the terminal of stdout (Stdout::Terminal); overrides err
    Stderr err = Stderr::Packets;
    std::vector<std::string> args;
    std::vector<std::string> env; // NAME=value, added to the inherited environment
    std::vector<std::string> unset; // names taken out of the inherited environment
    std::vector<Nudge> nudges;      // done in turn, each once the child waits
    // Signals that the caller leaves ignored, and that it leaves blocked;
    // every other signal that a row depends on starts at its default and
    // unblocked, whatever the runner itself was given.
    std::vector<int> ignored;
    std::vector<int> blocked;
    int timeout_seconds = 30;
    // When set, the child runs under this helper (tests/peak_rss.cpp), which
    // reports the child's peak memory in Result::peak_kib.
    std::string peak_rss_helper;
    // Words put before the launcher and the program, such as a helper that
    // makes one system call fail (tests/inject_error.cpp).
    std::vector<std::string> wrapper;
    // Limits set after the fork, such as RLIMIT_FSIZE, or RLIMIT_AS, under
    // which a run that needs more address space sees its allocations fail.
    std::vector<Limit> limits;
    // Where stdin is no terminal: the child leads a session of its own, with
    // a terminal as its controlling terminal (/dev/tty) that none of its
    // streams is, as when a command typed at a shell has them all
    // redirected. Result::terminal_shown is what reached it.
    bool controlling_terminal = false;
    // Where stdin is no terminal: the child leads a session of its own with
    // no controlling terminal at all, as cron or a daemon's service manager
    // starts it, whatever terminal the runner itself has.
    bool no_controlling_terminal = false;
};

// The file-status flags (O_NONBLOCK and O_APPEND) of an open file that the
// child shares with the runner, read on the runner's side before the child
// starts and after it has been reaped: a child that changed them would
// change them for whatever uses the file next. Unset where not observed.
struct SharedFlags {
    std::optional<int> before;
    std::optional<int> after;
};

struct Result {
    std::string out;
    std::string err;
    // How many writes made up err; unset where stderr is not Packets, whose
    // boundaries alone can be counted.
    std::optional<int> err_writes;
    std::optional<int> status; // exit status; unset when the child did not exit normally
    int signal = 0;     // the signal that ended the child, if one did
    bool timed_out = false;
    int exec_error = 0; // the errno of a command that could not be started at all
    std::optional<long long> offset; // for File and Descriptor stdin: the offset after the run
    std::optional<long long> out_offset; // for a regular file as stdout: its offset after the run
    std::optional<long> peak_kib;    // with a peak_rss_helper: the child's peak resident set size
    std::optional<int> out_writes;   // for Packets stdout: how many writes made up out
    // Every write-family system call the child made, stderr's included, as
    // the kernel counted them (/proc/PID/io); unset where it cannot be read,
    // or where a helper (peak_rss_helper) runs in the child's place.
    std::optional<long> writes;
    SharedFlags in_flags;  // of stdin
    SharedFlags out_flags; // of stdout
    SharedFlags err_flags; // of stderr
    // For an appended file as stdout or stderr: whether it still begins
    // with every byte it held before the run; out and err hold what follows.
    bool earlier_kept = true;
    // Locks held on any of the open files of the child's streams once it has
    // been reaped (/proc/locks); unset where that cannot be read.
    std::optional<int> locks;
    // What the next reader of stdin gets, read through the runner's own
    // descriptor of the same open file after the run, without waiting:
    // from a file, all that follows the offset. Not set for a descriptor
    // that the caller owns, where stdin is closed, or where it cannot be read.
    std::optional<std::string> left;
    // For a socket as stdin or stdout: whether every way of it that the
    // caller left open still carries bytes after the run. Unset where
    // neither is a socket.
    std::optional<bool> socket_open;
    // The signals that stopped the child, as a stopped-child nudge saw them.
    std::vector<int> stops;
    // At a terminal: its settings (termios) after the run differ from those
    // before, and how often, while the child ran, a group other than the
    // one the caller put there was seen in the foreground.
    bool terminal_changed = false;
    int foreground_changes = 0;
    std::string terminal_shown; // with Options::controlling_terminal: all written to that terminal
    std::size_t nudges_done = 0;
    // Left running once the child was reaped: whether any process of the
    // child's group was, and how many of its other descendants (such as one
    // that left the group with setsid) the runner, their subreaper, had to
    // end. Both are killed.
    bool group_left = false;
    int strays = 0;
    // The first call that the wrapper's system-call filter stopped
    // (tests/inject_error.cpp's untouched), by name with its arguments; the
    // runner then ended the child by SIGSYS. Empty when the filter stopped
    // none, or handed the runner no listener.
    std::string forbidden_call;
    // Every write and writev the child made, by descriptor, as the
    // filter's listener saw each: one that failed, on a closed descriptor
    // too, counts. Unset where the wrapper handed the runner no listener.
    std::optional<std::map<int, int>> write_calls;
    // Where the wrapper makes a call fail (tests/inject_error.cpp's CALL FD
    // ERRNO), how many calls of that kind the child made on that
    // descriptor, the failed ones among them: with `nth N`, a run that made
    // fewer than N made no Nth call. Unset where no listener counted them.
    std::optional<int> fault_calls;
};

// What run_together saw.
struct Together {
    std::string out; // all that the shared pipe got
    int failures = 0; // runs that did not start or exit 0, and writes to stderr
    std::string err;  // all that the runs wrote to stderr
    std::vector<std::string> endings; // how each run that failed did so
    bool timed_out = false;
    int strays = 0;   // descendants left running once every run was reaped, then killed
    // The first call that the filter stopped in any run, as Result has it.
    std::string forbidden_call;
};

} // namespace proc
