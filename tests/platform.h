// SPDX-License-Identifier: MIT
// What a row of the black-box tests holds, the program they run, and
// everything that a platform or a launcher makes it do otherwise, each with
// its reason: one list, shared by every file of tests.
#pragma once

#include "process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

struct Case {
    std::string name;
    proc::Options options;
    std::string out;
    const char* failed = nullptr; // "read" or "write": the one diagnostic expected
    int error = 0;                // its errno, as a POSIX system reports it
    int status = 0;
    int signal = 0;        // the signal that should end the run, if any
    long long offset = -1; // where a file as stdin is left; -1: not checked
    std::optional<std::string> left; // what the next reader of stdin gets; unset: not checked
    std::vector<int> stops;          // the signals that stop the run on its way, in turn
};

// Found by GoogleTest, which shows a row by its name.
inline std::ostream& operator<<(std::ostream& os, const Case& c)
{
    return os << c.name;
}

inline const std::string& program()
{
    static const std::string path = [] {
        const char* chosen = std::getenv("A_TEST_PROGRAM");
        return std::string(chosen != nullptr && *chosen != '\0' ? chosen : A_PROGRAM);
    }();
    return path;
}

// The command name of the launcher's first word, without its directory;
// empty when the program runs by itself.
inline std::string launcher_name()
{
    const std::string first = proc::launcher().empty() ? std::string() : proc::launcher().front();
    return first.substr(first.find_last_of('/') + 1);
}

inline bool under_launcher()
{
    return !proc::launcher().empty();
}

// Whether the program names a dynamic loader, as binutils' readelf shows
// its program headers (the build's CMAKE_READELF, as tests/hardening.sh
// asks it). A program that is not ELF has none.
inline bool dynamically_linked()
{
    static const bool dynamic = [] {
        const std::string command = std::string("'") + A_READELF + "' -lW '" + program() + "' 2>/dev/null";
        // NOLINTNEXTLINE(cert-env33-c): the build's own readelf, on the program, both quoted
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> headers(popen(command.c_str(), "r"), &pclose);
        std::string text;
        std::array<char, 4096> buffer{};
        for (std::size_t n = 0; headers && (n = std::fread(buffer.data(), 1, buffer.size(), headers.get())) > 0;) {
            text.append(buffer.data(), n);
        }
        return text.find("Requesting program interpreter") != std::string::npos;
    }();
    return dynamic;
}

// The helper's mode that kills the program on any call beyond its streams.
inline constexpr const char* untouched_mode = "untouched";

// Whether the row ends the program with SIGQUIT, sent or typed.
inline bool quits(const proc::Options& options)
{
    const auto kept = [](const std::vector<int>& signals) {
        return std::find(signals.begin(), signals.end(), SIGQUIT) != signals.end();
    };
    return !kept(options.ignored) && !kept(options.blocked) &&
           std::any_of(options.nudges.begin(), options.nudges.end(),
                       [](const proc::Nudge& n) { return n.signal == SIGQUIT || n.text == "\x1c"; });
}

inline bool continues(const proc::Options& options)
{
    return std::any_of(options.nudges.begin(), options.nudges.end(),
                       [](const proc::Nudge& n) { return n.signal == SIGCONT || n.stopped; });
}

// Whether the row sends a signal that the caller leaves ignored or blocked.
inline bool sends_kept_signal(const proc::Options& options)
{
    return std::any_of(options.nudges.begin(), options.nudges.end(), [&options](const proc::Nudge& n) {
        const auto kept = [&n](const std::vector<int>& signals) {
            return std::find(signals.begin(), signals.end(), n.signal) != signals.end();
        };
        return n.signal != 0 && (kept(options.ignored) || kept(options.blocked));
    });
}

inline bool runs_untouched(const proc::Options& options)
{
    return options.wrapper.size() > 1 && options.wrapper[1] == untouched_mode;
}

// Everything that a build for another platform, or its launcher, does
// otherwise than a Linux build with glibc and libstdc++, each with its
// reason; the one list of them. The platform is A_TEST_PLATFORM from the
// environment, as .ci/targets gives it: gnu (the default), libc++, windows
// or wasi. Without it, a program whose name ends in .exe is taken for a
// Windows build and one ending in .wasm for a WASI one.
namespace platform {

enum class Kind { Gnu, Libcxx, Windows, Wasi };

inline bool ends_with(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

inline Kind kind()
{
    static const Kind found = [] {
        const char* named = std::getenv("A_TEST_PLATFORM");
        const std::string name = named != nullptr ? named : "";
        if (name == "gnu") {
            return Kind::Gnu;
        }
        if (name == "libc++") {
            return Kind::Libcxx;
        }
        if (name == "windows" || (name.empty() && ends_with(program(), ".exe"))) {
            return Kind::Windows;
        }
        if (name == "wasi" || (name.empty() && ends_with(program(), ".wasm"))) {
            return Kind::Wasi;
        }
        if (name.empty()) {
            return Kind::Gnu;
        }
        throw std::invalid_argument("A_TEST_PLATFORM=" + name + ": not gnu, libc++, windows or wasi");
    }();
    return found;
}

inline bool windows()
{
    return kind() == Kind::Windows;
}

inline bool wasi()
{
    return kind() == Kind::Wasi;
}

// libc++, there and in the WASI build, reads a number by copying every digit
// into a string that grows with it, before converting it.
inline bool keeps_every_digit()
{
    return kind() == Kind::Libcxx || kind() == Kind::Wasi;
}

// The message that the program's own C library gives for a POSIX errno.
// glibc's are the test's own; the Windows runtime's agree with them for
// every error the rows expect. wasi-libc has musl's wording.
inline std::string message(int error)
{
    if (wasi()) {
        static const std::map<int, std::string> musl = {
            {EAGAIN, "Resource temporarily unavailable"},
            {EBADF, "Bad file descriptor"},
            {ECONNRESET, "Connection reset by peer"},
            {EFBIG, "File too large"},
            {EIO, "I/O error"},
            {EINVAL, "Invalid argument"},
            {ENOMEM, "Out of memory"},
            {ENOSYS, "Function not implemented"},
            {ENOSPC, "No space left on device"},
            {EPIPE, "Broken pipe"},
        };
        const auto found = musl.find(error);
        if (found == musl.end()) {
            throw std::invalid_argument("no musl message listed for errno " + std::to_string(error));
        }
        return found->second;
    }
    return std::strerror(error);
}

// The C runtime's text mode, right for a console tool there, ends each line
// on stdout and stderr with "\r\n".
inline std::string text(const std::string& lines)
{
    if (!windows()) {
        return lines;
    }
    std::string result;
    for (const char c : lines) {
        if (c == '\n') {
            result += '\r';
        }
        result += c;
    }
    return result;
}

// What a row expects of this platform, from what it expects of Linux; and
// the environment a launcher needs.
inline Case expected(Case c)
{
    // valgrind and wine keep files of their own in TMPDIR.
    if (windows() || launcher_name() == "valgrind") {
        c.options.env.erase(std::remove_if(c.options.env.begin(), c.options.env.end(),
                                           [](const std::string& var) { return var.rfind("TMPDIR=", 0) == 0; }),
                            c.options.env.end());
    }
    // node's WASI passes a failed seek's EOVERFLOW on to the program as ENOSYS.
    if (wasi() && c.error == EOVERFLOW) {
        c.error = ENOSYS;
    }
    // node ignores SIGXFSZ, and WASI has no signals: a write past the limit
    // on file size just fails.
    if (wasi() && c.signal == SIGXFSZ) {
        c.signal = 0;
        c.status = 1;
        c.failed = "write";
        c.error = EFBIG;
    }
    if (!windows()) {
        return c;
    }
    // There is no SIGPIPE: a write to a pipe whose reader has gone just fails.
    if (c.signal == SIGPIPE) {
        c.signal = 0;
        c.status = 1;
        c.failed = "write";
        c.error = EPIPE;
    }
    // Its runtime reports a reader that has gone, a directory as stdin, a
    // file at its size limit and a socket reset by its peer with EINVAL.
    if (c.error == EPIPE || c.error == EISDIR || c.error == EFBIG || c.error == ECONNRESET) {
        c.error = EINVAL;
    }
    c.out = text(c.out);
    // The runtime hands back nothing it read ahead.
    if (c.options.in.kind == proc::Stdin::Kind::File) {
        c.left.reset();
    }
    return c;
}

// Why the program cannot run under the filter that makes every call beyond
// its streams fatal (tests/inject_error.cpp's untouched), or nullptr where
// it can.
inline const char* untouched_refused()
{
    if (under_launcher()) {
        return "the launcher (qemu, valgrind, wine) opens and maps files and starts threads of its own";
    }
    if (dynamically_linked()) {
        return "a dynamically linked program has its libraries opened and mapped before it starts";
    }
    return nullptr;
}

// Whether the program is the one built here under AddressSanitizer.
inline bool sanitized()
{
#if defined(A_PROGRAM_SANITIZED)
    return program() == A_PROGRAM;
#else
    return false;
#endif
}

// Why the kernel's count of write calls (Result::writes) is not the
// program's alone here, or nullptr where it is.
inline const char* writes_not_its_own()
{
    // qemu-user makes one host write for each of the program's.
    if (under_launcher() && launcher_name().compare(0, 5, "qemu-") != 0) {
        return "the launcher (valgrind, wine or node) counts among the writes, with its own";
    }
    if (sanitized()) {
        return "AddressSanitizer's run-time makes writes of its own as it starts";
    }
    return nullptr;
}

inline bool readable(const char* path)
{
    return std::ifstream(path).good();
}

inline bool has_pseudo_terminals()
{
    static const bool found = [] {
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        std::array<char, 128> name{};
        const bool opened = master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 &&
                            ptsname_r(master, name.data(), name.size()) == 0;
        const int slave = opened ? open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
        for (const int fd : {master, slave}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        return slave >= 0;
    }();
    return found;
}

// What a row, or an observer, needs of the machine that runs the tests:
// why it is missing here, or nullptr. Outside CI the row skips with this
// reason; in CI, whose machine has all of them, the row fails instead.
inline const char* missing_facility(const proc::Options& options)
{
    const bool terminal = proc::at_terminal(options.in) || options.out == proc::Stdout::Terminal ||
                          options.err == proc::Stderr::Terminal || options.controlling_terminal;
    if (terminal && !has_pseudo_terminals()) {
        return "no pseudo-terminals here: /dev/ptmx opens no terminal (is devpts mounted on /dev/pts?)";
    }
    const bool waits = !options.nudges.empty() || options.out == proc::Stdout::FullThenDrained ||
                       options.out == proc::Stdout::FullHeld;
    if (waits && !readable("/proc/self/syscall")) {
        return "/proc/PID/syscall cannot be read here, so the runner cannot see the program wait";
    }
    if (!readable("/proc/self/io")) {
        return "/proc/PID/io cannot be read here, so the program's writes cannot be counted";
    }
    if (!readable("/proc/locks")) {
        return "/proc/locks cannot be read here, so the locks left on the program's streams cannot be seen";
    }
    return nullptr;
}

// Why a row's limits cannot hold here, or nullptr where they can.
inline const char* limits_refused(const proc::Options& options)
{
    const bool few_files = std::any_of(options.limits.begin(), options.limits.end(),
                                       [](const proc::Limit& limit) { return limit.resource == RLIMIT_NOFILE; });
    if (few_files && under_launcher()) {
        return "the launcher (qemu, valgrind, wine or node) opens files of its own, beyond the three streams";
    }
    if (few_files && dynamically_linked()) {
        return "a dynamically linked program has its loader open its libraries, beyond the three streams";
    }
    const bool file_size = std::any_of(options.limits.begin(), options.limits.end(),
                                       [](const proc::Limit& limit) { return limit.resource == RLIMIT_FSIZE; });
    if (file_size && launcher_name() == "valgrind") {
        return "valgrind writes a file of its own as it starts (the command line it shows as /proc/self/cmdline), "
               "which the limit on file size ends by SIGXFSZ";
    }
    return nullptr;
}

// Why a row's kind of stderr cannot be given the program here, or nullptr
// where it can.
inline const char* stderr_refused(const proc::Options& options)
{
    if (options.err == proc::Stderr::Closed && launcher_name() == "valgrind") {
        return "valgrind keeps its log on a copy of descriptor 2, and does not start without one";
    }
    if (options.err == proc::Stderr::ReaderGone && wasi()) {
        return "node ignores SIGPIPE, and WASI has no signals";
    }
    if (options.err == proc::Stderr::FullNonBlocking && windows()) {
        return "Windows anonymous pipes have no non-blocking mode: under wine the diagnostic waits for room in "
               "the full pipe";
    }
    if (options.err == proc::Stderr::Terminal && windows()) {
        return "wine drives a terminal on stderr as a Windows console, with a process of its own that outlives "
               "the program";
    }
    return nullptr;
}

// Why a row cannot hold on this platform, under a launcher or for a dynamic
// build, or nullptr where it can.
inline const char* cannot_run(const proc::Options& options)
{
    if (const char* reason = limits_refused(options)) {
        return reason;
    }
    if (const char* reason = stderr_refused(options)) {
        return reason;
    }
    if (runs_untouched(options)) {
        if (const char* reason = untouched_refused()) {
            return reason;
        }
    }
    if (quits(options) && under_launcher()) {
        return "qemu and valgrind report on stderr a signal that dumps core, though no core is written";
    }
    if (continues(options) && launcher_name() == "valgrind") {
        return "under valgrind, a read that was stopped and continued fails with EINTR";
    }
    if (sends_kept_signal(options) && launcher_name().compare(0, 5, "qemu-") == 0) {
        return "qemu catches every signal itself, so one that the caller ignores still makes the read fail with EINTR";
    }
    if ((wasi() || windows()) && (options.out == proc::Stdout::FullThenDrained || options.out == proc::Stdout::FullHeld)) {
        return "node and wine write to stdout from a thread or a descriptor of their own, so the runner cannot see "
               "the program wait in that write";
    }
    if (wasi()) {
        if (!options.ignored.empty() || !options.blocked.empty()) {
            return "node sets every signal to its default (SIGPIPE ignored) as it starts, whatever its caller left";
        }
        if (options.in.kind == proc::Stdin::Kind::Closed || options.out == proc::Stdout::Closed) {
            return "node reopens a closed descriptor 0, 1 or 2 on /dev/null before the program starts";
        }
        if (options.out == proc::Stdout::ReaderGone) {
            return "node ignores SIGPIPE, and WASI has no signals";
        }
        if (options.in.kind == proc::Stdin::Kind::Path && std::filesystem::is_directory(options.in.text)) {
            return "WASI refuses a read from a directory (EBADF) without making one";
        }
        return nullptr;
    }
    if (!windows()) {
        return nullptr;
    }
    switch (options.in.kind) {
    case proc::Stdin::Kind::NonBlocking:
        return "Windows anonymous pipes have no non-blocking mode";
    case proc::Stdin::Kind::Closed:
        return "wine puts a descriptor of its own on a closed stdin";
    case proc::Stdin::Kind::Terminal:
    case proc::Stdin::Kind::BackgroundTerminal:
        return "wine drives a terminal as a Windows console, with no POSIX line discipline or job control";
    default:
        break;
    }
    if (options.out == proc::Stdout::FullNonBlocking) {
        return "Windows anonymous pipes have no non-blocking mode";
    }
    if (options.out == proc::Stdout::Terminal) {
        return "wine drives a terminal as a Windows console, with no POSIX line discipline or job control";
    }

    if (!options.nudges.empty()) {
        return "Windows has no POSIX signals, and the read it waits in is wine's";
    }
    for (const std::string& arg : options.args) {
        if (arg.size() > 32000) {
            return "a Windows command line holds at most 32767 characters";
        }
    }
    if (!options.wrapper.empty()) {
        return "the filter misses wine's I/O: the runs go on as if no call had failed";
    }
    return nullptr;
}

// Why the file offset after a run is not checked, or nullptr where it is.
inline const char* no_offset()
{
    return windows() ? "the Windows C runtime does not hand back what it read ahead" : nullptr;
}

// Why memory is not expected to stay flat on a long number, or nullptr where it is.
inline const char* memory_grows()
{
    return keeps_every_digit() ? "libc++ keeps every digit of a number in a string before converting it"
                               : nullptr;
}

// How many KiB a run's peak may rise over that of "3 5" and still be
// flat. A launcher's own peak (node's, wine's, qemu's, valgrind's) moves by
// up to a MiB between two runs of the same input on a busy machine.
inline long peak_margin_kib()
{
    return under_launcher() ? 2048 : 1024;
}

// Why a run cannot be limited in its address space, or nullptr where it can.
inline const char* no_address_space_limit()
{
    if (under_launcher()) {
        return "the launcher (qemu, valgrind, wine or node) needs more address space for itself than the limit";
    }
    if (sanitized()) {
        return "AddressSanitizer reserves terabytes of address space for its shadow memory";
    }
    return nullptr;
}

// Its C runtime's text mode reads Ctrl-Z on stdin as the end of the input,
// so generated input holds it only elsewhere.
inline bool ends_input(char c)
{
    return windows() && c == '\x1a';
}

// How many generated cases each property tries, by what one run costs:
// some 2 ms natively, 0.5 s under valgrind, 20 ms under qemu, 0.1 s under
// wine. Each property stays within a few seconds wherever it runs.
inline int cases()
{
    const std::string n = launcher_name();
    if (n.empty()) {
        return 100;
    }
    if (n == "valgrind") {
        return 15;
    }
    if (n.compare(0, 5, "qemu-") == 0) {
        return 40;
    }
    if (n == "wine" || n == "wasi-run.mjs") {
        return 25;
    }
    return 15;
}

} // namespace platform
