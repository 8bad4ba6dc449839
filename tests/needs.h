// SPDX-License-Identifier: MIT
// What a row can need of where it runs: the words that the rows and the
// table of differences (tests/platform.h) share. needs() is the one
// function that reads a row's options for them; a need it cannot tell
// from them, the row declares (Case::also_needs).
#pragma once

#include "process.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

// A set of the values of a small enumeration, of 64 at most.
template <typename E>
class Set {
public:
    constexpr Set() = default;
    constexpr Set(std::initializer_list<E> values)
    {
        for (const E e : values) {
            bits_ |= bit(e);
        }
    }
    [[nodiscard]] constexpr bool has(E e) const { return (bits_ & bit(e)) != 0; }
    [[nodiscard]] constexpr bool meets(Set other) const { return (bits_ & other.bits_) != 0; }
    [[nodiscard]] constexpr bool empty() const { return bits_ == 0; }
    Set& add(Set other)
    {
        bits_ |= other.bits_;
        return *this;
    }
    [[nodiscard]] constexpr Set without(Set other) const
    {
        Set left;
        left.bits_ = bits_ & ~other.bits_;
        return left;
    }

private:
    static constexpr std::uint64_t bit(E e) { return std::uint64_t{1} << static_cast<unsigned>(e); }
    std::uint64_t bits_ = 0;
};

enum class Need {
    // Of a run: where one is not met, the row cannot run, and says why.
    ClosedStdin,        // no stdin at all
    ClosedStdout,       // no stdout at all
    ClosedStderr,       // no stderr at all
    ClosedOutputs,      // neither stdout nor stderr
    NonBlockingPipe,    // a pipe in non-blocking mode on any of its streams
    Terminal,           // a terminal on stdin or stdout
    StderrTerminal,     // a terminal on stderr alone
    ControllingTerminal, // a controlling terminal that none of its streams is
    DirectoryStdin,     // a directory as stdin
    LongCommandLine,    // an argument of more than 32000 characters
    CallerSignals,      // the caller's signals kept: some left ignored or blocked
    KeptSignalSent,     // a signal sent that the caller leaves ignored or blocked
    Quits,              // ended by SIGQUIT, sent or typed, which would dump core
    Continued,          // stopped and continued while it waits
    SeenWaiting,        // seen waiting in a read, or stopped, to be nudged then
    SeenWaitingInWrite, // seen waiting in a write to a full stdout
    Injection,          // a helper that makes a system call fail (tests/inject_error.cpp)
    WritesAsMade,       // a write cut short or interrupted seen by the program as the kernel gave it
    Filter,             // the filter that ends it at any call beyond its streams
    AddressSpaceLimit,  // a limit on its address space
    FewFiles,           // no more open files than its three streams (RLIMIT_NOFILE)
    FileSizeLimit,      // a limit on the size of the files it writes (RLIMIT_FSIZE)
    StackLimit,         // a limit on its stack (RLIMIT_STACK)
    Observed,           // what every row's observers read of /proc
    // Of what a row expects: where one is not met, platform::expected
    // adjusts the row instead.
    Sigpipe,           // ended by SIGPIPE once its reader has gone
    Sigxfsz,           // ended by SIGXFSZ at the limit on file size
    PosixErrors,       // each failure reported with its POSIX errno
    SeekErrors,        // a failed seek reported with the errno the kernel gave
    PlainLineEnds,     // "\n" as the line end on stdout and stderr
    ReadAheadBack,     // the read-ahead handed back to a seekable stdin
    // The line written where the read-ahead was handed back to, on a file
    // that is stdin and stdout as one open file: the offset they share.
    SharedOffset,
    OwnTmpdir,         // the TMPDIR the row chooses
    // Of one check, which asks after it itself (platform::message,
    // platform::no_offset and the like).
    GlibcMessages,     // glibc's wording of each errno
    OwnWritesCounted,  // the kernel's count of write calls is its own
    FlatMemory,        // memory that stays flat on a long number
    AnswerUnderLimit,  // an answer for a number that memory cannot hold
    CtrlZRead,         // Ctrl-Z on stdin read as any other character
    PacketsOf4KiB,     // 4 KiB of a packet taken by a read of a socket of packets
};

using Needs = Set<Need>;

// Each need by name, in the order of the enumeration.
inline constexpr std::array<const char*, 38> need_names = {
    "closed stdin",   "closed stdout",     "closed stderr",     "closed stdout and stderr",     "non-blocking pipe", "terminal",
    "terminal on stderr", "controlling terminal", "directory as stdin", "long command line", "caller's signals",
    "kept signal sent", "quits",           "continued",         "seen waiting",      "seen waiting in a write",
    "injection",      "writes as made", "filter",            "address-space limit", "few files",       "file size limit",
    "stack limit",    "observed",       "SIGPIPE",           "SIGXFSZ",           "POSIX errors",      "seek errors",
    "plain line ends", "read-ahead handed back", "one offset for stdin and stdout", "its own TMPDIR",
    "glibc's messages", "its own writes counted",
    "flat memory",    "answer under a limit", "Ctrl-Z read", "4 KiB of a packet",
};
static_assert(need_names.size() == static_cast<std::size_t>(Need::PacketsOf4KiB) + 1, "a name for every need");
static_assert(need_names.size() <= 64, "a bit of Set for every need");

// What each kind of stream needs, whatever the row does with it.
inline Needs needs(proc::Stdin::Kind kind)
{
    using Kind = proc::Stdin::Kind;
    switch (kind) {
    case Kind::Closed:
        return {Need::ClosedStdin};
    case Kind::NonBlocking:
        return {Need::NonBlockingPipe};
    case Kind::File:
        return {Need::ReadAheadBack};
    case Kind::Terminal:
    case Kind::BackgroundTerminal:
        return {Need::Terminal};
    case Kind::Bytes:
    case Kind::Endless:
    case Kind::Path:
    case Kind::WriteOnly:
    case Kind::Descriptor:
    case Kind::Held:
    case Kind::Fifo:
    case Kind::Socket:
    case Kind::SocketReset:
        break;
    }
    return {};
}

inline Needs needs(proc::Stdout kind)
{
    using proc::Stdout;
    switch (kind) {
    case Stdout::Closed:
        return {Need::ClosedStdout};
    case Stdout::ReaderGone:
        return {Need::Sigpipe};
    case Stdout::FullNonBlocking:
        return {Need::NonBlockingPipe};
    case Stdout::FullThenDrained:
    case Stdout::FullHeld:
        return {Need::SeenWaitingInWrite};
    case Stdout::Terminal:
        return {Need::Terminal};
    case Stdout::StdinFile:
        return {Need::SharedOffset};
    case Stdout::Captured:
    case Stdout::Full:
    case Stdout::BrokenPipe:
    case Stdout::Packets:
    case Stdout::File:
    case Stdout::Append:
    case Stdout::Socket:
    case Stdout::StdinSocket:
    case Stdout::DevNull:
    case Stdout::Overwritten:
    case Stdout::StdinFileReopened:
        break;
    }
    return {};
}

inline Needs needs(proc::Stderr kind)
{
    using proc::Stderr;
    switch (kind) {
    case Stderr::Closed:
        return {Need::ClosedStderr};
    case Stderr::ReaderGone:
        return {Need::Sigpipe};
    case Stderr::Terminal:
        return {Need::StderrTerminal};
    case Stderr::FullNonBlocking:
        return {Need::NonBlockingPipe};
    case Stderr::Packets:
    case Stderr::Pipe:
    case Stderr::Full:
    case Stderr::BrokenPipe:
    case Stderr::File:
    case Stderr::Append:
    case Stderr::Socket:
    case Stderr::Shared:
        break;
    }
    return {};
}

// The helper's mode that kills the program on any call beyond its streams.
inline constexpr const char* untouched_mode = "untouched";

inline bool runs_untouched(const proc::Options& options)
{
    return options.wrapper.size() > 1 && options.wrapper[1] == untouched_mode;
}

// Whether the helper cuts a write short or interrupts one (EINTR): what a
// launcher that finishes or retries the write itself hides from the program.
inline bool cuts_or_interrupts_writes(const proc::Options& options)
{
    const std::vector<std::string>& words = options.wrapper;
    const std::string interrupted = std::to_string(EINTR);
    for (std::size_t i = 1; i + 2 < words.size(); ++i) {
        if ((words[i] == "write" || words[i] == "writev") && (words[i + 2] == "short" || words[i + 2] == interrupted)) {
            return true;
        }
    }
    return false;
}

// What a run with these options needs: its streams', and what it does to
// the program.
inline Needs needs(const proc::Options& options)
{
    Needs found = needs(options.in.kind);
    found.add(needs(options.out)).add({Need::Observed});
    if (!options.err_on_terminal) {
        found.add(needs(options.err));
    }
    if (options.out == proc::Stdout::Closed && options.err == proc::Stderr::Closed && !options.err_on_terminal) {
        found.add({Need::ClosedOutputs});
    }
    if (options.controlling_terminal) {
        found.add({Need::ControllingTerminal});
    }
    for (const proc::Limit& limit : options.limits) {
        if (limit.resource == RLIMIT_NOFILE) {
            found.add({Need::FewFiles});
        }
        if (limit.resource == RLIMIT_FSIZE) {
            found.add({Need::FileSizeLimit});
        }
        if (limit.resource == RLIMIT_STACK) {
            found.add({Need::StackLimit});
        }
        if (limit.resource == RLIMIT_AS) {
            found.add({Need::AddressSpaceLimit});
        }
    }
    const auto kept = [&options](int signal) {
        const auto in = [signal](const std::vector<int>& signals) {
            return std::find(signals.begin(), signals.end(), signal) != signals.end();
        };
        return in(options.ignored) || in(options.blocked);
    };
    if (!options.ignored.empty() || !options.blocked.empty()) {
        found.add({Need::CallerSignals});
    }
    for (const proc::Nudge& nudge : options.nudges) {
        found.add({nudge.in_write ? Need::SeenWaitingInWrite : Need::SeenWaiting});
        if (nudge.signal == SIGCONT || nudge.stopped) {
            found.add({Need::Continued});
        }
        if (nudge.signal == SIGQUIT && !kept(SIGQUIT)) {
            found.add({Need::Quits});
        }
        if (nudge.signal != 0 && kept(nudge.signal)) {
            found.add({Need::KeptSignalSent});
        }
    }
    if (std::any_of(options.args.begin(), options.args.end(), [](const std::string& a) { return a.size() > 32000; })) {
        found.add({Need::LongCommandLine});
    }
    if (!options.wrapper.empty()) {
        found.add({Need::Injection});
    }
    if (cuts_or_interrupts_writes(options)) {
        found.add({Need::WritesAsMade});
    }
    if (runs_untouched(options)) {
        found.add({Need::Filter});
    }
    if (std::any_of(options.env.begin(), options.env.end(),
                    [](const std::string& var) { return var.rfind("TMPDIR=", 0) == 0; })) {
        found.add({Need::OwnTmpdir});
    }
    if (options.in.kind == proc::Stdin::Kind::Path && std::filesystem::is_directory(options.in.text.str())) {
        found.add({Need::DirectoryStdin});
    }
    return found;
}
