// SPDX-License-Identifier: MIT
// The tables of the caller's world (dimensions.h), each value with its
// rules, the pairs that cannot meet beside them, and the one function that
// turns a row of values into a Case by those rules, in the order a run
// goes: the bytes given, how they end, the read, the answer's write, the
// diagnostic's.
#include "dimensions.h"

#include "../platform.h"
#include "../program.h"
#include "../rows/check.h"
#include "model.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <utility>

namespace world {
namespace {

using proc::Stdin;
using proc::Stderr;
using proc::Stdout;

// How a stdin carries the bytes of the row, by how the input ends.
enum class Way { Pipe, File, Fifo, Socket, Packets, Terminal, Fixed };

// The members of each value are read through value() and names_of(),
// templates that cppcheck does not follow: it says so of each.

// Stdin's kinds. A Fixed one carries no bytes of the row's choosing: it
// fails every read (read_error) or reads what the device gives.
struct StdinValue {
    const char* name;
    Way way;
    int read_error = 0;        // every read fails with this errno
    const char* path = nullptr; // for a Fixed kind that reads a device
    std::string device = {};   // what that device gives, as far as a reader takes it
};

const std::vector<StdinValue> stdins = {
    {"pipe", Way::Pipe},
    {"file", Way::File},
    {"fifo", Way::Fifo},
    {"socket", Way::Socket},
    // The row's bytes as one packet, then the peer closes: each read takes
    // one packet, and the socket drops what of it the read has no room for.
    {"socket_of_packets", Way::Packets},
    {"terminal", Way::Terminal},
    {"dev_null", Way::Fixed, 0, "/dev/null", ""},
    // A NUL is no number and no white space: the first field fails on it.
    {"dev_zero", Way::Fixed, 0, "/dev/zero", std::string(1, '\0')},
    {"closed", Way::Fixed, EBADF},
    {"write_only", Way::Fixed, EBADF},
    {"directory", Way::Fixed, EISDIR, "/"},
};

// What the write of the answer, or of a diagnostic, meets on a stream.
enum class Fate {
    Taken,     // written whole
    Discarded, // written, and gone (/dev/null)
    Fails,     // the write fails with the errno given
    ReaderGone // SIGPIPE, or EPIPE where the caller keeps SIGPIPE
};

struct StdoutValue {
    // cppcheck-suppress unusedStructMember
    const char* name;
    Stdout out;
    Fate fate = Fate::Taken;
    int error = 0;
    bool regular = false; // a regular file, which a limit on file size reaches
    // A file that holds bytes before the run, the line written over them
    // (Case::in_place, from what the numbers took).
    bool in_place = false;
};

const std::vector<StdoutValue> stdouts = {
    {"pipe", Stdout::Captured},
    {"file", Stdout::File, Fate::Taken, 0, true},
    {"appended_file", Stdout::Append, Fate::Taken, 0, true},
    {"socket", Stdout::Socket},
    {"terminal", Stdout::Terminal},
    // The answer waits for room, and arrives whole.
    {"full_pipe_drained_later", Stdout::FullThenDrained},
    {"dev_null", Stdout::DevNull, Fate::Discarded},
    {"dev_full", Stdout::Full, Fate::Fails, ENOSPC},
    {"closed", Stdout::Closed, Fate::Fails, EBADF},
    {"full_nonblocking_pipe", Stdout::FullNonBlocking, Fate::Fails, EAGAIN},
    {"pipe_reader_gone", Stdout::BrokenPipe, Fate::Fails, EPIPE},
    {"pipe_reader_gone_sigpipe_default", Stdout::ReaderGone, Fate::ReaderGone},
    // Stdin's own socket, as inetd hands a server its connection as both.
    {"stdin_s_socket", Stdout::StdinSocket},
    // A file holding bytes, open for reading and writing at an offset (1<>file).
    {"file_holding_data", Stdout::Overwritten, Fate::Taken, 0, true, true},
    // Stdin's own file, as one open file (<>file >&0), or opened again (<file 1<>file).
    {"stdin_s_open_file", Stdout::StdinFile, Fate::Taken, 0, true, true},
    {"stdin_s_file_reopened", Stdout::StdinFileReopened, Fate::Taken, 0, true, true},
};

struct StderrValue {
    const char* name;
    Stderr err;
    Fate fate = Fate::Taken;
    bool regular = false;
    bool shared = false; // stdout's open file (2>&1): the diagnostic meets stdout's fate
};

const std::vector<StderrValue> stderrs = {
    // A socket of packets, which counts the writes of the diagnostic.
    {"packets", Stderr::Packets},
    {"pipe", Stderr::Pipe},
    {"file", Stderr::File, Fate::Taken, true},
    {"appended_file", Stderr::Append, Fate::Taken, true},
    {"socket", Stderr::Socket},
    {"terminal", Stderr::Terminal},
    {"closed", Stderr::Closed, Fate::Fails},
    {"dev_full", Stderr::Full, Fate::Fails},
    {"full_nonblocking_pipe", Stderr::FullNonBlocking, Fate::Fails},
    {"pipe_reader_gone", Stderr::BrokenPipe, Fate::Fails},
    {"pipe_reader_gone_sigpipe_default", Stderr::ReaderGone, Fate::ReaderGone},
    {"stdout_s", Stderr::Shared, Fate::Taken, false, true},
};

// Whether a run costs here what it does natively, a few milliseconds.
bool native()
{
    return std::string(platform::costs().cost) == "native";
}

// The input's bytes. Under a launcher, where every byte costs tens of
// times more, the longest is shorter, and still past every buffer.
struct InputValue {
    // cppcheck-suppress unusedStructMember
    const char* name;
    std::string (*text)();
    bool typed; // printable keys and line ends, a line shorter than a terminal's 4095
};

std::string repeated(std::size_t count, char c, const char* tail)
{
    std::string text(count, c);
    return text + tail;
}

const std::vector<InputValue> inputs = {
    {"numbers", [] { return std::string("3 5"); }, true},
    {"line", [] { return std::string("3 5\n"); }, true},
    {"numbers_then_text", [] { return std::string("3 5 tail"); }, true},
    {"empty", [] { return std::string(); }, true},
    {"blank_line", [] { return std::string("  \n"); }, true},
    {"not_a_number", [] { return std::string("x 5"); }, true},
    {"one_number", [] { return std::string("5"); }, true},
    {"signs", [] { return std::string("-7 +2\n"); }, true},
    {"extremes", [] { return std::string("-2147483648 2147483647\n"); }, true},
    {"out_of_range", [] { return std::string("99999999999 1\n"); }, true},
    {"every_white_space", [] { return std::string(" \t\r\n\v\f3 \t\r\n\v\f5"); }, false},
    // The C library's first buffer of 4096 bytes ends right after the sign.
    {"sign_ending_a_buffer", [] { return repeated(4095, ' ', "-1 0"); }, false},
    {"number_across_a_buffer", [] { return repeated(4094, ' ', "1234 5 tail"); }, false},
    {"hundred_thousand_digits", [] { return repeated(100000, '9', " 1"); }, false},
    {"a_mebibyte_of_blanks", [] { return repeated(std::size_t{1} << 20, ' ', "3 5"); }, false},
    // 5004 bytes: past the C library's buffer of a packet.
    {"numbers_past_4_kib", [] { return repeated(5000, ' ', "3 5\n"); }, false},
    {"mebibytes_of_zeros",
     [] { return repeated(native() ? std::size_t{16} << 20 : std::size_t{1} << 20, '0', "12 5 tail"); },
     false},
};

// What a reader meets once it has taken every byte given, where the
// numbers need it to read on: the end of the input, a failed read, a
// wait that only a signal ends, or the terminal's hang-up.
enum class After { End, Fails, Waits, HangUp, Nuls };

struct EndingValue {
    // cppcheck-suppress unusedStructMember
    const char* name;
    After after;
    int error = 0; // for Fails
};

const std::vector<EndingValue> endings = {
    // The writer closes, the file ends, the peer shuts its side, Ctrl-D.
    {"at_the_end", After::End},
    // The writer keeps it open and adds nothing.
    {"held_open", After::Waits},
    // A non-blocking pipe that its writer keeps open, empty.
    {"nonblocking", After::Fails, EAGAIN},
    // NUL bytes for as long as it reads.
    {"nuls_for_ever", After::Nuls},
    // The peer resets its socket.
    {"reset", After::Fails, ECONNRESET},
    // The terminal hangs up, as when its window closes.
    {"hang_up", After::HangUp},
};

// Where a file stdin starts. A large one is sparse, handed over as the
// caller's own descriptor of it.
struct PositionValue {
    // cppcheck-suppress unusedStructMember
    const char* name;
    std::uint64_t at;          // where the row's bytes begin, and the offset starts
    std::uint64_t size = 0;    // the file's size, past the bytes, where larger
    const char* before = "";   // bytes before the offset that are not the program's
};

constexpr std::uint64_t two_to_the_31 = std::uint64_t{1} << 31;
constexpr std::uint64_t two_to_the_32 = std::uint64_t{1} << 32;

const std::vector<PositionValue> positions = {
    {"at_its_start", 0},
    {"past_numbers_of_its_own", 4, 0, "9 9 "},
    {"past_2_to_the_31", two_to_the_31 + 4},
    {"past_2_to_the_32", two_to_the_32 + 4},
    {"in_a_file_past_2_to_the_32", 0, two_to_the_32 + 4096},
};

struct TerminalValue {
    // cppcheck-suppress unusedStructMember
    const char* name;
    bool controlling; // Options::controlling_terminal
    bool none;        // Options::no_controlling_terminal
};

const std::vector<TerminalValue> terminals = {
    // Whatever ctest has, in the runner's own session (none in CI).
    {"runner_s", false, false},
    {"none_of_its_streams", true, false},
    {"none_at_all", false, true},
};

struct LimitsValue {
    // cppcheck-suppress unusedStructMember
    const char* name;
    // cppcheck-suppress unusedStructMember
    std::vector<proc::Limit> (*limits)();
};

const std::vector<LimitsValue> limit_values = {
    {"none", [] { return std::vector<proc::Limit>{}; }},
    {"three_open_files", [] { return std::vector<proc::Limit>{{RLIMIT_NOFILE, 3}}; }},
    // Any write to a regular file fails: SIGXFSZ, or EFBIG where the caller keeps it.
    {"file_size_zero", [] { return std::vector<proc::Limit>{{RLIMIT_FSIZE, 0}}; }},
    // Under a launcher, ten: valgrind is past a second of processor time
    // on a mebibyte of zeros, and was ended there.
    {"one_second_of_cpu",
     [] { return std::vector<proc::Limit>{{RLIMIT_CPU, native() ? 1ULL : 10ULL}}; }},
    // As a thread's stack is, or ulimit -s 64: the program needs no more.
    {"a_stack_of_64_kib", [] { return std::vector<proc::Limit>{{RLIMIT_STACK, 64ULL << 10}}; }},
};

// The signals a caller may leave ignored or blocked: all those whose
// disposition the runner sets.
const std::vector<int> caller_signals = {SIGINT,  SIGQUIT, SIGHUP,  SIGTERM, SIGPIPE,
                                         SIGTTIN, SIGTTOU, SIGTSTP, SIGXFSZ};

struct SignalsValue {
    // cppcheck-suppress unusedStructMember
    const char* name;
    bool ignored;
    bool blocked;
};

const std::vector<SignalsValue> signal_values = {
    {"at_their_defaults", false, false},
    {"ignored", true, false},
    {"blocked", false, true},
};

struct EnvironmentValue {
    // cppcheck-suppress unusedStructMember
    const char* name;
    // cppcheck-suppress unusedStructMember
    std::vector<std::string> env;
    // cppcheck-suppress unusedStructMember
    std::vector<std::string> unset;
};

const std::vector<EnvironmentValue> environments = {
    {"inherited", {}, {}},
    {"german", {"LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8", "LANGUAGE=de"}, {}},
    {"busy",
     {"DEBUG=1", "VERBOSE=1", "POSIXLY_CORRECT=1", "LC_ALL=xx_XX.INVALID", "LANG=xx_XX.INVALID",
      "TMPDIR=/proc/a-test-unwritable"},
     {"HOME", "PATH"}},
};

struct ArgumentsValue {
    // cppcheck-suppress unusedStructMember
    const char* name;
    // cppcheck-suppress unusedStructMember
    std::vector<std::string> args;
};

const std::vector<ArgumentsValue> argument_values = {
    {"none", {}},
    {"two_numbers", {"10", "20"}},
    {"options", {"--help", "-x"}},
    {"an_empty_one", {""}},
};

// How a write is taken, as a pipe or a socket may take it: the filter's
// listener answers the program's first write on one descriptor
// (tests/inject_error.cpp's write FD short, and nth). A write cut short
// takes the first half of the bytes (one at least), which stay written.
enum class Taken { Whole, ShortThenFinished, ShortThenFailed, Interrupted };

struct WritesValue {
    // cppcheck-suppress unusedStructMember
    const char* name;
    int fd; // 1, the answer's line, or 2, the diagnostic
    Taken taken;
    int error = 0; // what fails after the part, or instead of the write
};

const std::vector<WritesValue> write_values = {
    {"whole", 1, Taken::Whole},
    // The program writes the rest in a second call, which finishes the
    // line: one line still, arrived whole, not a second line.
    {"short_then_finished", 1, Taken::ShortThenFinished},
    // The part stays written; the rest fails: one diagnostic, status 1.
    {"short_then_enospc", 1, Taken::ShortThenFailed, ENOSPC},
    {"short_then_eio", 1, Taken::ShortThenFailed, EIO},
    // An interrupted write is a failed one: reported, and not tried again.
    {"interrupted", 1, Taken::Interrupted, EINTR},
    // The diagnostic finished by a second call: one whole line on stderr.
    {"diagnostic_short_then_finished", 2, Taken::ShortThenFinished},
    // The diagnostic's one try fails: nothing of it arrives, status 1 still.
    {"diagnostic_interrupted", 2, Taken::Interrupted, EINTR},
};

// The failure that a value asks of the filter's listener, as its words.
std::vector<std::string> injected(const WritesValue& w)
{
    const std::string fd = std::to_string(w.fd);
    switch (w.taken) {
    case Taken::ShortThenFinished:
        return {A_INJECT_ERROR, "write", fd, "short"};
    case Taken::ShortThenFailed:
        return {A_INJECT_ERROR, "write", fd, "short", "then", std::to_string(w.error)};
    case Taken::Interrupted:
        return {A_INJECT_ERROR, "write", fd, std::to_string(w.error), "nth", "1"};
    case Taken::Whole:
        break;
    }
    return {};
}

// The values of a dimension that a test on its index picks.
using Pick = std::function<bool(std::size_t)>;

template <typename T>
Pick named(const std::vector<T>& table, std::vector<std::string> names)
{
    return [&table, names = std::move(names)](std::size_t i) {
        return std::find(names.begin(), names.end(), table[i].name) != names.end();
    };
}

template <typename T>
Pick all_but(const std::vector<T>& table, std::vector<std::string> names)
{
    return [&table, names = std::move(names)](std::size_t i) {
        return std::find(names.begin(), names.end(), table[i].name) == names.end();
    };
}

// Values of two dimensions that cannot meet, and why: declared once each.
struct Exclusion {
    Dim a;
    Pick in_a;
    Dim b;
    Pick in_b;
    const char* reason;
};

const std::vector<Exclusion>& exclusions()
{
    const auto fixed = [](std::size_t i) { return stdins[i].way == Way::Fixed; };
    const auto cut_on = [](int fd) {
        return [fd](std::size_t i) { return write_values[i].fd == fd && write_values[i].taken != Taken::Whole; };
    };
    const auto fails_at_once = [](Fate fate) { return fate == Fate::Fails || fate == Fate::ReaderGone; };
    static const std::vector<Exclusion> list = {
        {Dim::Stdin, fixed, Dim::Input, all_but(inputs, {"empty"}),
         "a closed, write-only or directory stdin, or a device, carries no bytes of the row's choosing"},
        {Dim::Stdin, fixed, Dim::Ending, all_but(endings, {"at_the_end"}),
         "a closed, write-only or directory stdin, or a device, ends as it does"},
        {Dim::Stdin, all_but(stdins, {"file"}), Dim::Position, all_but(positions, {"at_its_start"}),
         "only a regular file has an offset to start at"},
        {Dim::Stdin, named(stdins, {"terminal"}), Dim::Input, [](std::size_t i) { return !inputs[i].typed; },
         "keys typed at a terminal are printable, with lines shorter than its 4095"},
        {Dim::Stdin, named(stdins, {"terminal"}), Dim::Terminal, all_but(terminals, {"runner_s"}),
         "a terminal as stdin is the controlling terminal"},
        {Dim::Stdin, all_but(stdins, {"pipe", "terminal"}), Dim::Ending, named(endings, {"held_open"}),
         "only a pipe's writer or a terminal holds the input open"},
        {Dim::Stdin, all_but(stdins, {"pipe"}), Dim::Ending, named(endings, {"nonblocking", "nuls_for_ever"}),
         "the runner makes these of a pipe"},
        {Dim::Stdin, all_but(stdins, {"socket"}), Dim::Ending, named(endings, {"reset"}),
         "only a socket's peer resets it"},
        {Dim::Stdin, all_but(stdins, {"terminal"}), Dim::Ending, named(endings, {"hang_up"}),
         "only a terminal hangs up"},
        {Dim::Stdin, all_but(stdins, {"socket"}), Dim::Stdout, named(stdouts, {"stdin_s_socket"}),
         "only a socket as stdin can be stdout too"},
        {Dim::Stdin, all_but(stdins, {"file"}), Dim::Stdout,
         named(stdouts, {"stdin_s_open_file", "stdin_s_file_reopened"}),
         "only a regular file as stdin can be stdout too, as one open file or opened again"},
        {Dim::Position, all_but(positions, {"at_its_start", "past_numbers_of_its_own"}), Dim::Stdout,
         named(stdouts, {"stdin_s_open_file", "stdin_s_file_reopened"}),
         "the runner reads a file written in place back whole, which a sparse file of gigabytes is too large for"},
        {Dim::Ending, named(endings, {"nonblocking"}), Dim::Input,
         named(inputs, {"hundred_thousand_digits", "a_mebibyte_of_blanks", "mebibytes_of_zeros"}),
         "a non-blocking pipe holds no more than its 64 KiB before the run"},
        {Dim::Stdin, named(stdins, {"socket_of_packets"}), Dim::Input,
         named(inputs, {"a_mebibyte_of_blanks", "mebibytes_of_zeros"}),
         "a packet holds no more than the socket's buffer, some 200 KiB"},
        {Dim::Ending, named(endings, {"hang_up"}), Dim::Stdout, named(stdouts, {"terminal"}),
         "the runner hangs the terminal up by closing its one master, so what it showed cannot be read"},
        {Dim::Ending, named(endings, {"reset"}), Dim::Input,
         named(inputs, {"a_mebibyte_of_blanks", "mebibytes_of_zeros"}),
         "the runner writes a reset socket's bytes before the run, and the socket holds some 200 KiB"},
        {Dim::Ending, named(endings, {"reset"}), Dim::Stdout, named(stdouts, {"stdin_s_socket"}),
         "the runner makes stdout of stdin's socket only where its peer shut it for writing, not reset it"},
        {Dim::Stdout, named(stdouts, {"full_pipe_drained_later"}), Dim::Stderr, named(stderrs, {"stdout_s"}),
         "the runner drains that pipe for a write on descriptor 1 alone, so a diagnostic on 2 would wait"},
        {Dim::Writes, cut_on(1), Dim::Stdout, [fails_at_once](std::size_t i) { return fails_at_once(stdouts[i].fate); },
         "a write that fails at once takes no part of the line, and waits in nothing that a signal interrupts"},
        {Dim::Writes, cut_on(2), Dim::Stderr, [fails_at_once](std::size_t i) { return fails_at_once(stderrs[i].fate); },
         "a write that fails at once takes no part of the diagnostic, and waits in nothing that a signal interrupts"},
        {Dim::Writes, cut_on(1), Dim::Stdout, named(stdouts, {"full_pipe_drained_later"}),
         "the listener that takes the part would wait on the full pipe that its runner drains"},
        {Dim::Writes, cut_on(2), Dim::Stderr, named(stderrs, {"stdout_s"}),
         "through 2>&1 the diagnostic meets stdout's fate, which the listener's part of it would meet first"},
        {Dim::Writes, all_but(write_values, {"whole"}), Dim::Limits, named(limit_values, {"file_size_zero"}),
         "the listener writes the part itself, where the program's limit on file size does not reach"},
        {Dim::Writes, all_but(write_values, {"whole"}), Dim::Limits, named(limit_values, {"three_open_files"}),
         "the listener that takes the write is handed over on a descriptor beyond the three streams, which that "
         "limit leaves no room for"},
    };
    return list;
}

template <typename T>
std::vector<std::string> names_of(const std::vector<T>& table)
{
    std::vector<std::string> names;
    names.reserve(table.size());
    for (const T& entry : table) {
        names.emplace_back(entry.name);
    }
    return names;
}

// Stdin, stdout and how the input ends, every triple: two rows more than
// the pairs alone need (347 rows, against 345, when this was written).
// The three stream kinds at strength 3 would take 1641 rows, five times
// the time: stderr matters only to a run that fails. But 2>&1 joins
// stderr to stdout, and a fault in a diagnostic sent into stdout's file
// needs the three together: for that stderr, every stdin, failing ones
// among them, with every stdout.
constexpr auto stdin_dim = static_cast<std::size_t>(Dim::Stdin);
constexpr auto stdout_dim = static_cast<std::size_t>(Dim::Stdout);
constexpr auto stderr_dim = static_cast<std::size_t>(Dim::Stderr);
const std::vector<std::array<std::size_t, 3>> cores = {
    {stdin_dim, stdout_dim, static_cast<std::size_t>(Dim::Ending)},
    {stdin_dim, stdout_dim, stderr_dim},
};

bool wanted(const std::vector<covering::Value>& triple)
{
    const bool streams = triple[2].dimension == stderr_dim;
    const std::size_t err = triple[2].value;
    return !streams || (err < stderrs.size() && std::string(stderrs[err].name) == "stdout_s");
}

template <typename T>
const T& value(const std::vector<T>& table, const covering::Row& row, Dim d)
{
    return table.at(row.at(static_cast<std::size_t>(d)));
}

// What a terminal shows of keys typed ahead, and of lines written to it.
std::string shown(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\x04'), text.end());
    return crlf(text);
}

// What a read of a socket of packets takes of one: the C library's
// buffer, 4 KiB with glibc (tests/platform.h says where it is less).
std::size_t packet_room()
{
    return platform::lacking({Need::PacketsOf4KiB}) != nullptr ? 1024 : 4096;
}

// A socket of packets holding the bytes as one, its peer gone; its end.
int one_packet(const std::string& bytes)
{
    std::array<int, 2> ends{};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) {
        throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
    }
    const bool sent =
        bytes.empty() || send(ends[1], bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    const int error = errno;
    close(ends[1]);
    if (!sent) {
        close(ends[0]);
        throw std::runtime_error(std::string("a packet: ") + std::strerror(error));
    }
    return ends[0];
}

// A line typed at a terminal after the input, for the next reader.
const std::string next_line = "next\n";

// A sparse file holding the bytes at `at`, its size at least `size`, and
// its offset at `at`.
int sparse_file(const std::string& bytes, std::uint64_t at, std::uint64_t size)
{
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        throw std::runtime_error(std::string("tmpfile: ") + std::strerror(errno));
    }
    const int fd = fcntl(fileno(file), F_DUPFD_CLOEXEC, 0);
    static_cast<void>(std::fclose(file));
    const auto where = static_cast<off_t>(at);
    const auto end = static_cast<off_t>(std::max(size, at + bytes.size()));
    if (fd < 0 || ftruncate(fd, end) != 0 ||
        pwrite(fd, bytes.data(), bytes.size(), where) != static_cast<ssize_t>(bytes.size()) ||
        lseek(fd, where, SEEK_SET) != where) {
        throw std::runtime_error(std::string("a sparse file: ") + std::strerror(errno));
    }
    return fd;
}

} // namespace

const std::vector<Dimension>& dimensions()
{
    static const std::vector<Dimension> list = {
        {"stdin's kind", "in", true, names_of(stdins),
         "every observer: the answer or the diagnostic, one write, the open file's flags and locks, the offset and "
         "what the next reader gets, a socket still open both ways, the terminal, nothing left running; the "
         "system-call filter where it can run",
         "a character device other than /dev/null, /dev/zero and a terminal"},
        {"stdout's kind", "out", true, names_of(stdouts),
         "every observer, an appended file kept byte for byte, a file written in place whole with its offset; a "
         "socket of packets counts the writes of each answer",
         ""},
        {"stderr's kind", "err", true, names_of(stderrs),
         "every observer: status 1 at once where the diagnostic cannot be written, nothing of it elsewhere, one "
         "write by the kernel's count",
         ""},
        {"the input", "input", true, names_of(inputs),
         "every observer, the answer and the offset by the model of the input rules", "inputs past 16 MiB"},
        {"how the input ends", "ends", true, names_of(endings),
         "every observer: a failed read, a reset or a hang-up is no end of input; a wait ends only by a signal",
         "a FIFO whose writer closes and another opens"},
        {"where a file stdin starts", "at", false, names_of(positions),
         "the offset handed back, past 2^31 and 2^32 too", ""},
        {"controlling terminal", "tty", false, names_of(terminals),
         "every observer, with what reached /dev/tty and the terminal's settings and foreground", ""},
        {"resource limits", "limit", false, names_of(limit_values),
         "every observer: a write that a limit stops is no success, an appended file keeps all it held",
         "RLIMIT_AS here, and the limits a program that reads two numbers never nears"},
        {"signal dispositions and mask", "signals", false, names_of(signal_values),
         "every observer: ended silently by a signal at its default, or kept as the caller left it", ""},
        {"environment", "env", false, names_of(environments),
         "every observer: the same answer, English diagnostics, nothing more on stderr", ""},
        {"arguments", "args", false, names_of(argument_values),
         "every observer: the numbers come from stdin whatever the arguments", ""},
        {"how each write is taken", "write", false, names_of(write_values),
         "every observer: a line cut short and finished arrives whole, once, in two calls; the part of one that "
         "fails stays, with one diagnostic; an interrupted write is reported, not tried again",
         "a write cut short more than once, and a diagnostic cut short whose rest fails"},
    };
    return list;
}

const char* exclusion(covering::Value a, covering::Value b)
{
    for (const Exclusion& e : exclusions()) {
        const auto da = static_cast<std::size_t>(e.a);
        const auto db = static_cast<std::size_t>(e.b);
        if ((a.dimension == da && b.dimension == db && e.in_a(a.value) && e.in_b(b.value)) ||
            (b.dimension == da && a.dimension == db && e.in_a(b.value) && e.in_b(a.value))) {
            return e.reason;
        }
    }
    return nullptr;
}

std::size_t declarations()
{
    return exclusions().size();
}

namespace {

Case build(const covering::Row& row, Held& held, bool bytes);

} // namespace

const covering::Problem& declared()
{
    static const covering::Problem p = [] {
        covering::Problem made;
        for (const Dimension& d : dimensions()) {
            made.sizes.push_back(d.values.size());
        }
        made.can_meet = [](covering::Value a, covering::Value b) { return exclusion(a, b) == nullptr; };
        made.cores = cores;
        made.wanted = wanted;
        return made;
    }();
    return p;
}

const char* unmet_here(covering::Value v)
{
    // Each value in the first row that holds it, without the bytes, whose
    // needs are all that matter here; where even the row of first values
    // cannot run, every row skips, and says why.
    static const std::vector<std::vector<const char*>> unmet = [] {
        const covering::Problem& p = declared();
        Held held;
        const Case plain = build(covering::completed(p, {}), held, false);
        std::vector<std::vector<const char*>> found(p.sizes.size());
        for (std::size_t d = 0; d < p.sizes.size(); ++d) {
            for (std::size_t i = 0; i < p.sizes[d]; ++i) {
                const covering::Row row = covering::completed(p, {{d, i}});
                const char* reason = nullptr;
                if (!row.empty() && platform::cannot_run(plain) == nullptr) {
                    reason = platform::cannot_run(build(row, held, false));
                }
                found[d].push_back(reason);
            }
        }
        return found;
    }();
    return unmet.at(v.dimension).at(v.value);
}

const covering::Problem& problem()
{
    return declared();
}

covering::Row runnable_here(const covering::Row& row, std::string& stand_ins)
{
    covering::Row here = row;
    for (std::size_t d = 0; d < here.size(); ++d) {
        const char* reason = unmet_here({d, here[d]});
        if (reason == nullptr) {
            continue;
        }
        const Dimension& dim = dimensions()[d];
        for (std::size_t v = 0; v < dim.values.size(); ++v) {
            bool fits = unmet_here({d, v}) == nullptr;
            for (std::size_t other = 0; fits && other < here.size(); ++other) {
                fits = other == d || exclusion({d, v}, {other, here[other]}) == nullptr;
            }
            if (fits) {
                stand_ins += (stand_ins.empty() ? "" : "; ") + std::string(dim.name) + " " +
                             dim.values[here[d]] + " runs as " + dim.values[v] + " (" + reason + ")";
                here[d] = v;
                break;
            }
        }
        if (here[d] == row[d]) {
            return {};
        }
    }
    return here;
}

const std::vector<covering::Row>& rows()
{
    static const std::vector<covering::Row> made = covering::generate(problem());
    return made;
}

std::string name(const covering::Row& row)
{
    std::string result;
    for (std::size_t d = 0; d < dimension_count; ++d) {
        const Dimension& dim = dimensions()[d];
        if (!dim.always_named && row.at(d) == 0) {
            continue;
        }
        result += (result.empty() ? "" : "__") + std::string(dim.tag) + "_" + dim.values.at(row.at(d));
    }
    return result;
}

Held::~Held()
{
    for (const int fd : fds_) {
        close(fd);
    }
}

int Held::keep(int fd)
{
    fds_.push_back(fd);
    return fd;
}

Case make_case(const covering::Row& row, Held& held, bool bytes)
{
    return build(row, held, bytes);
}

namespace {

Case build(const covering::Row& row, Held& held, bool bytes)
{
    const StdinValue& in = value(stdins, row, Dim::Stdin);
    const StdoutValue& out = value(stdouts, row, Dim::Stdout);
    const StderrValue& err = value(stderrs, row, Dim::Stderr);
    const InputValue& input = value(inputs, row, Dim::Input);
    const EndingValue& ending = value(endings, row, Dim::Ending);
    const PositionValue& position = value(positions, row, Dim::Position);
    const TerminalValue& terminal = value(terminals, row, Dim::Terminal);
    const SignalsValue& signals = value(signal_values, row, Dim::Signals);
    const WritesValue& writes = value(write_values, row, Dim::Writes);

    Case c;
    c.name = name(row);
    proc::Options& o = c.options;
    o.out = out.out;
    o.err = err.err;
    o.controlling_terminal = terminal.controlling;
    o.no_controlling_terminal = terminal.none;
    o.limits = value(limit_values, row, Dim::Limits).limits();
    if (signals.ignored || signals.blocked) {
        (signals.ignored ? o.ignored : o.blocked) = caller_signals;
    }
    o.env = value(environments, row, Dim::Environment).env;
    o.unset = value(environments, row, Dim::Environment).unset;
    o.args = value(argument_values, row, Dim::Arguments).args;
    o.wrapper = injected(writes);
    // A pipe whose reader has gone, SIGPIPE ignored: the runner ignores it
    // for the run, whichever stream the pipe is.
    const bool sigpipe_ignored = o.out == Stdout::BrokenPipe || o.err == Stderr::BrokenPipe;
    // Where the platform has no such signal, it is as if kept.
    const bool no_sigpipe = sigpipe_ignored || platform::lacking({Need::Sigpipe}) != nullptr;
    const bool no_sigxfsz = platform::lacking({Need::Sigxfsz}) != nullptr;
    const auto kept = [&o, no_sigpipe, no_sigxfsz](int signal) {
        const auto has = [signal](const std::vector<int>& list) {
            return std::find(list.begin(), list.end(), signal) != list.end();
        };
        return has(o.ignored) || has(o.blocked) || (signal == SIGPIPE && no_sigpipe) ||
               (signal == SIGXFSZ && no_sigxfsz);
    };
    const bool file_size_zero = std::any_of(o.limits.begin(), o.limits.end(),
                                            [](const proc::Limit& l) { return l.resource == RLIMIT_FSIZE; });

    // The bytes, and what a reader of them takes: the model's outcome on
    // all that it can read, NULs after the bytes where they follow.
    const std::string text = in.way == Way::Fixed ? in.device : bytes ? input.text() : std::string();
    const bool nuls_follow = ending.after == After::Nuls || position.size > 0;
    // A read of a socket of packets takes one packet, and what of it does
    // not fit the C library's buffer, 4 KiB as glibc's, is lost (README).
    const std::string taken = in.way == Way::Packets ? text.substr(0, packet_room()) : text;
    const model::Outcome m = model::run(nuls_follow ? taken + std::string(1, '\0') : taken);
    // Whether the read past the bytes meets the ending, not more bytes.
    const bool meets_the_end = m.past_end && in.way != Way::Fixed;

    // The stdin, and what the next reader of it gets.
    std::string ahead; // keys typed at a terminal before the run
    switch (in.way) {
    case Way::Pipe:
        o.in = ending.after == After::Waits   ? Stdin::held(text)
               : ending.after == After::Fails ? Stdin::nonblocking(text)
               : ending.after == After::Nuls  ? Stdin::endless(text)
                                              : Stdin::bytes(text);
        // Within one buffer of every C library here, a buffered read takes all.
        if (ending.after == After::End && text.size() <= 4096) {
            c.left = "";
        }
        break;
    case Way::File:
        if (position.at < 1024 && position.size == 0) {
            o.in = Stdin::file(position.before + text, position.at);
            c.left = text.substr(m.offset);
        } else {
            o.in = Stdin::descriptor(held.keep(sparse_file(text, position.at, position.size)));
            c.also_needs.add({Need::ReadAheadBack});
        }
        c.offset = static_cast<long long>(position.at) + static_cast<long long>(m.offset);
        break;
    case Way::Fifo:
        o.in = Stdin::fifo(text);
        c.left = "";
        break;
    case Way::Socket:
        o.in = ending.after == After::Fails ? Stdin::socket_reset(text) : Stdin::socket(text);
        if (ending.after == After::End) {
            c.left = "";
        }
        break;
    case Way::Packets:
        o.in = Stdin::descriptor(held.keep(one_packet(text)));
        break;
    case Way::Terminal: {
        // Ctrl-D hands over a line without its end; at the start of a line
        // it ends the input. Where the input waits, or hangs up, nothing
        // more is typed.
        const bool waits = meets_the_end && ending.after != After::End;
        ahead = text;
        const bool mid_line = !text.empty() && text.back() != '\n';
        if (mid_line && (!m.past_end || waits)) {
            ahead += "\x04";
        }
        if (m.past_end && !waits) {
            ahead += mid_line ? "\x04\x04" : "\x04";
        }
        if (!waits) {
            ahead += next_line;
            c.left = next_line;
        }
        o.in = Stdin::type_ahead(ahead);
        o.timeout_seconds = 15;
        break;
    }
    case Way::Fixed:
        o.in = in.read_error != 0 && in.path == nullptr ? (in.read_error == EBADF && std::string(in.name) == "closed"
                                                               ? Stdin::closed()
                                                               : Stdin::write_only())
                                                        : Stdin::path(in.path);
        break;
    }
    if (text.size() > (std::size_t{1} << 20)) {
        o.timeout_seconds = 60;
    }
    // Written in place: the line of c.out goes over the file's bytes, and
    // where a signal ends the run first, nothing does.
    if (out.in_place) {
        c.in_place = static_cast<long long>(m.offset);
    }

    const bool at_terminal = o.out == Stdout::Terminal;
    const auto show = [at_terminal](const std::string& line) { return at_terminal ? crlf(line) : line; };
    c.out = at_terminal && in.way == Way::Terminal ? shown(ahead) : "";
    const auto end = [&c](int signal) { c = ended_by(c, signal); };
    const auto fail = [&c](Failed call, int error) { c = failing(c, call, error); };

    // The read.
    if (in.read_error != 0) {
        fail(Failed::read, in.read_error);
    } else if (meets_the_end && ending.after == After::Fails) {
        fail(Failed::read, ending.error);
        c.left.reset();
    } else if (meets_the_end && ending.after == After::Waits) {
        // Ended as a caller ends a filter that waits: SIGTERM, and SIGKILL
        // where it keeps SIGTERM.
        o.nudges = {proc::Nudge::send(SIGTERM)};
        if (kept(SIGTERM)) {
            o.nudges.push_back(proc::Nudge::send(SIGKILL));
        }
        end(kept(SIGTERM) ? SIGKILL : SIGTERM);
        c.offset = -1;
        return c;
    } else if (meets_the_end && ending.after == After::HangUp) {
        o.nudges = {proc::Nudge::hang_up()};
        c.left.reset();
        if (!kept(SIGHUP)) {
            end(SIGHUP);
            return c;
        }
        // The read that waited on the terminal fails.
        fail(Failed::read, EIO);
    }
    if (c.failed != Failed::none) {
        c.offset = -1;
    }
    if (out.in_place && c.failed != Failed::none) {
        c.in_place = -1;
    }

    // The answer's write, as the listener takes it: interrupted before it
    // reaches stdout, or a part taken, the rest then written or failed.
    const bool line_cut = writes.fd == 1 && writes.taken != Taken::Whole;
    if (c.failed == Failed::none && line_cut) {
        const std::string part = m.out.substr(0, std::max<std::size_t>(1, m.out.size() / 2));
        if (writes.taken == Taken::Interrupted) {
            fail(Failed::write, writes.error);
        } else if (writes.taken == Taken::ShortThenFailed) {
            c.out += out.fate == Fate::Discarded ? "" : show(part);
            fail(Failed::write, writes.error);
        }
    }
    if (c.failed == Failed::none) {
        if (out.regular && file_size_zero) {
            if (!kept(SIGXFSZ)) {
                end(SIGXFSZ);
                return c;
            }
            fail(Failed::write, EFBIG);
        } else if (out.fate == Fate::ReaderGone && !kept(SIGPIPE)) {
            end(SIGPIPE);
            return c;
        } else if (out.fate == Fate::ReaderGone || out.fate == Fate::Fails) {
            fail(Failed::write, out.fate == Fate::ReaderGone ? EPIPE : out.error);
        } else {
            c.out += out.fate == Fate::Discarded ? "" : show(m.out);
            return c;
        }
    }

    // The diagnostic's write, which meets stdout's fate through 2>&1.
    if (err.shared) {
        if (o.out == Stdout::Closed) {
            o.err = Stderr::Closed; // a copy of a closed descriptor is none
        } else if (out.regular && file_size_zero) {
            if (!kept(SIGXFSZ)) {
                end(SIGXFSZ);
            }
        } else if (out.fate == Fate::ReaderGone || (out.fate == Fate::Fails && out.error == EPIPE)) {
            if (!kept(SIGPIPE) && out.fate == Fate::ReaderGone) {
                end(SIGPIPE);
            }
        } else if (out.fate == Fate::Taken) {
            // Worded as the platform reports the error (tests/platform.h).
            const Case reported = platform::expected(c);
            c.out += show(rows::diagnostic(c.failed, reported.error));
        }
        return c;
    }
    if (writes.fd == 2 && writes.taken == Taken::Interrupted) {
        // Tried once, and lost to the interruption.
        c.diagnostic_lost = true;
    } else if (err.regular && file_size_zero) {
        // Tried once, and lost on the file.
        c.diagnostic_lost = true;
        if (!kept(SIGXFSZ)) {
            end(SIGXFSZ);
        }
    } else if (err.fate == Fate::ReaderGone && !kept(SIGPIPE)) {
        end(SIGPIPE);
    }
    return c;
}

} // namespace

} // namespace world
