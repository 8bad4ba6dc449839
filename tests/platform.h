// SPDX-License-Identifier: MIT
// Everything that a platform, a launcher or a kind of build makes the
// program, or its tests, do otherwise than a Linux build with glibc and
// libstdc++ run by itself: one table, each entry with its reason, which
// every file of tests consults. An entry for a platform says what users
// see there, one for a launcher or a build what the tests cannot see
// there; the README's Platforms section shows every entry, word for word,
// in a table of each (`a_tests --platform-differences` prints both;
// tests/platforms.sh holds them together). The platforms and launchers
// themselves are rows of .ci/platforms.json.
#pragma once

#include "case.h"
#include "needs.h"
#include "process.h"
#include "program.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The kinds of build that an entry can hold for: each with its name, in a
// reason's prefix, and whether the program under test is one. A build's
// kind is only asked for when an entry needs it, so that readelf runs once
// at most.
enum class Build { Dynamic, Sanitized, Coverage, WithoutSeccomp };

struct BuildName {
    Build build;
    const char* name;
    bool (*here)();
};

inline constexpr std::array<BuildName, 4> build_names = {{
    {Build::Dynamic, "for a dynamic build", dynamically_linked},
    {Build::Sanitized, "under AddressSanitizer", sanitized},
    {Build::Coverage, "for the coverage build", covered},
    {Build::WithoutSeccomp, "for tests built without libseccomp", [] { return *A_INJECT_ERROR == '\0'; }},
}};

// Where an entry holds: platforms, launchers or kinds of build, as
// .ci/platforms.json and build_names name them.
class Where {
public:
    Where(std::initializer_list<Kind> on) : platforms_(on) {}
    Where(std::initializer_list<Launcher> under) : launchers_(under) {}
    Where(std::initializer_list<Build> of) : builds_(of) {}
    explicit Where(Set<Launcher> under) : launchers_(under) {}

    [[nodiscard]] bool has(Kind k) const { return platforms_.has(k); }
    [[nodiscard]] bool has(Launcher l) const { return launchers_.has(l); }
    [[nodiscard]] bool has(Build b) const { return builds_.has(b); }
    [[nodiscard]] bool on_platforms() const { return !platforms_.empty(); }

private:
    Set<Kind> platforms_;
    Set<Launcher> launchers_;
    Set<Build> builds_;
};

// Every launcher of .ci/platforms.json: every way to run the program but
// by itself.
inline Where launchers()
{
    Set<Launcher> every;
    for (const LauncherRow& l : launcher_rows) {
        if (l.launcher != Launcher::None) {
            every.add({l.launcher});
        }
    }
    return Where(every);
}

struct Difference {
    Where where;
    Needs needs; // what is not met there
    const char* reason;
};

// The table. Where a row needs several of the needs that are not met, the
// first entry is its reason. A need that platform::expected adjusts a row
// for (adjustments, below) changes what the row expects, and never skips it.
inline const std::vector<Difference>& differences()
{
    static const std::vector<Difference> table = {
        // Windows, as its C runtime does it.
        {{Kind::Windows}, {Need::PlainLineEnds},
         "Lines end in \"\\r\\n\" on standard output and standard error (the runtime's text mode, right for a "
         "console tool)."},
        {{Kind::Windows}, {Need::CtrlZRead}, "In that mode, Ctrl-Z on standard input ends the input."},
        {{Kind::Windows}, {Need::PosixErrors},
         "The diagnostics carry the runtime's messages: a pipe whose reader has gone, a directory as standard "
         "input, a file that reaches its size limit and a socket reset by its peer give `Invalid argument`."},
        {{Kind::Windows}, {Need::Sigpipe},
         "There is no `SIGPIPE`: writing to a pipe whose reader has gone is always a write error."},
        {{Kind::Windows}, {Need::ReadAheadBack},
         "No promise about what is left unread: the runtime does not hand back what it read ahead, so a seekable "
         "standard input is not left just past the numbers."},
        {{Kind::Windows}, {Need::SharedOffset},
         "So on a file that is both standard input and standard output as one open file (`<>file >&0`), the line "
         "goes after all that the runtime read ahead, not just after the numbers."},
        {{Kind::Windows}, {Need::NonBlockingPipe},
         "Its anonymous pipes have no non-blocking mode: under wine, the diagnostic for a full standard error "
         "pipe that its reader made non-blocking does not fail, but waits for room."},
        {{Kind::Windows}, {Need::LongCommandLine}, "A command line holds at most 32767 characters."},
        // libc++, there and in the WebAssembly build.
        {{Kind::Libcxx, Kind::Wasi}, {Need::FlatMemory},
         "Memory grows with the length of a number: libc++ keeps every digit before converting it."},
        {{Kind::Libcxx}, {Need::AnswerUnderLimit},
         "Where it cannot grow, the read fails: `a: read error: Cannot allocate memory`, status 1."},
        // WebAssembly, with wasi-libc, under node.
        {{Kind::Wasi}, {Need::GlibcMessages},
         "The messages are those of its C library (musl's): `I/O error`, `Bad file descriptor`."},
        {{Kind::Wasi}, {Need::DirectoryStdin},
         "A directory as standard input gives `Bad file descriptor`: WASI refuses the read without making it."},
        {{Kind::Wasi}, {Need::Sigpipe, Need::Sigxfsz},
         "There are no signals: a pipe whose reader has gone is a write error, and so, under node, which ignores "
         "`SIGXFSZ`, is a file that reaches its size limit (`ulimit -f`)."},
        {{Kind::Wasi}, {Need::SeekErrors},
         "A seek that fails with `EOVERFLOW` gives `Function not implemented`: node's WASI passes it on as "
         "`ENOSYS`."},
        {{Kind::Wasi}, {Need::PacketsOf4KiB},
         "A read of a socket of packets (`SOCK_SEQPACKET`) takes 1 KiB of a packet, its C library's buffer, where "
         "glibc's takes 4 KiB: the socket drops the rest."},
        {{Kind::Wasi}, {Need::AddressSpaceLimit},
         "A number that outgrows the memory the runtime grants ends the run with a trap and no number (not below "
         "wasm32's 4 GiB for `a.wasm`)."},
        // What the launchers and the builds keep the tests from seeing.
        {{Launcher::Valgrind, Launcher::Wine}, {Need::OwnTmpdir},
         "valgrind and wine keep files of their own in TMPDIR"},
        {{Build::WithoutSeccomp}, {Need::Filter}, "the filter is made with it (Debian's libseccomp-dev)"},
        {launchers(), {Need::Filter}, "the launcher opens and maps files and starts threads of its own"},
        {{Build::Sanitized}, {Need::Filter},
         "AddressSanitizer's run-time reads /proc/self/maps and maps its shadow memory as the program starts"},
        {{Build::Dynamic}, {Need::Filter},
         "a dynamically linked program has its libraries opened and mapped before it starts"},
        {{Build::Coverage}, {Need::Filter},
         "gcov's run-time opens, locks, reads and writes the counts file (a.cpp.gcda) as the program exits"},
        {launchers(), {Need::FewFiles}, "the launcher opens files of its own, beyond the three streams"},
        {{Build::Dynamic}, {Need::FewFiles},
         "a dynamically linked program has its loader open its libraries, beyond the three streams"},
        {{Build::Coverage}, {Need::FewFiles}, "gcov's run-time opens the counts file, beyond the three streams"},
        {{Build::Coverage}, {Need::FileSizeLimit},
         "gcov's run-time writes the counts file as the program exits, which the limit on file size ends by SIGXFSZ"},
        {{Launcher::Valgrind}, {Need::FileSizeLimit},
         "valgrind writes a file of its own as it starts (the command line it shows as /proc/self/cmdline), which "
         "the limit on file size ends by SIGXFSZ"},
        {{Launcher::Valgrind}, {Need::ClosedStderr},
         "valgrind keeps its log on a copy of descriptor 2, and does not start without one"},
        {{Launcher::Qemu, Launcher::Valgrind, Launcher::Other}, {Need::Quits},
         "the launcher reports on stderr a signal that dumps core, as qemu and valgrind do, though no core is "
         "written"},
        {{Launcher::Valgrind}, {Need::Continued}, "a read that was stopped and continued fails with EINTR"},
        {{Launcher::Qemu}, {Need::KeptSignalSent},
         "qemu catches every signal itself, so one that the caller ignores still makes the read fail with EINTR"},
        {{Launcher::Wine, Launcher::Node}, {Need::SeenWaitingInWrite},
         "node and wine write to stdout from a thread or a descriptor of their own, so the runner cannot see the "
         "program wait in that write"},
        {{Launcher::Node}, {Need::CallerSignals},
         "node sets every signal to its default (SIGPIPE ignored) as it starts, whatever its caller left"},
        {{Launcher::Node}, {Need::ClosedStdin, Need::ClosedStdout},
         "node reopens a closed descriptor 0, 1 or 2 on /dev/null before the program starts"},
        {{Launcher::Wine}, {Need::ClosedStdin}, "wine puts a descriptor of its own on a closed stdin"},
        {{Launcher::Wine}, {Need::ClosedOutputs},
         "with stdout and stderr both closed, the answer is written and the run ends with status 0: wine gives the "
         "program descriptors of its own"},
        {{Launcher::Wine}, {Need::Terminal},
         "wine drives a terminal as a Windows console, with no POSIX line discipline or job control"},
        {{Launcher::Wine}, {Need::StderrTerminal},
         "wine drives a terminal on stderr as a Windows console, with a process of its own that outlives the "
         "program"},
        {{Launcher::Wine}, {Need::SeenWaiting}, "Windows has no POSIX signals, and the read it waits in is wine's"},
        {{Launcher::Wine}, {Need::Injection}, "the filter misses wine's I/O: the runs go on as if no call had failed"},
        {{Launcher::Node}, {Need::WritesAsMade},
         "node finishes a write cut short and retries an interrupted one itself, so the program never sees either"},
        // qemu-user makes one host write for each of the program's.
        {{Launcher::Valgrind, Launcher::Wine, Launcher::Node, Launcher::Other}, {Need::OwnWritesCounted},
         "the launcher counts among the writes, with its own"},
        {{Build::Sanitized}, {Need::OwnWritesCounted},
         "AddressSanitizer's run-time makes writes of its own as it starts"},
        {{Build::Coverage}, {Need::OwnWritesCounted}, "gcov's run-time writes the counts file as the program exits"},
        {launchers(), {Need::AddressSpaceLimit}, "the launcher needs more address space for itself than the limit"},
        {{Launcher::Node}, {Need::StackLimit}, "node runs out of stack for itself under a limit of 64 KiB (SIGSEGV)"},
        {{Build::Sanitized}, {Need::AddressSpaceLimit},
         "AddressSanitizer reserves terabytes of address space for its shadow memory"},
    };
    return table;
}

// How the entry names where it holds here ("under wine"), or nullptr
// where it does not.
inline const char* held(const Difference& d)
{
    if (d.where.has(kind())) {
        return platform_row().where;
    }
    if (d.where.has(launcher())) {
        return launcher_row().where;
    }
    for (const BuildName& b : build_names) {
        if (d.where.has(b.build) && b.here()) {
            return b.name;
        }
    }
    return nullptr;
}

// Why one of these needs is not met here, with the place that says so
// ("under wine: ..."), or nullptr where each is.
inline const char* lacking(Needs wanted)
{
    static std::map<const Difference*, std::string> said;
    for (const Difference& d : differences()) {
        if (!d.needs.meets(wanted)) {
            continue;
        }
        if (const char* here = held(d)) {
            // Written once, so that a reason handed out stays valid.
            std::string& line = said[&d];
            if (line.empty()) {
                line = std::string(here) + ": " + d.reason;
            }
            return line.c_str();
        }
    }
    return nullptr;
}

// The message that the program's own C library gives for a POSIX errno.
// glibc's are the test's own; the Windows runtime's agree with them for
// every error the rows expect. The one other wording is wasi-libc's,
// which is musl's.
inline std::string message(int error)
{
    if (lacking({Need::GlibcMessages}) == nullptr) {
        return std::strerror(error);
    }
    static const std::map<int, std::string> musl = {
        {EAGAIN, "Resource temporarily unavailable"},
        {EBADF, "Bad file descriptor"},
        {ECONNRESET, "Connection reset by peer"},
        {EFBIG, "File too large"},
        {EIO, "I/O error"},
        {EINTR, "Interrupted system call"},
        {EINVAL, "Invalid argument"},
        {ENOMEM, "Out of memory"},
        {ENOSYS, "Function not implemented"},
        {ENOSPC, "No space left on device"},
        {EPIPE, "Broken pipe"},
        {EPERM, "Operation not permitted"},
    };
    const auto found = musl.find(error);
    if (found == musl.end()) {
        throw std::invalid_argument("no musl message listed for errno " + std::to_string(error));
    }
    return found->second;
}

// Lines as the program writes them to stdout and stderr here, each with
// its platform's line end (.ci/platforms.json).
inline std::string text(const std::string& lines)
{
    const std::string end = platform_row().line_end;
    std::string result;
    for (const char c : lines) {
        result += c == '\n' ? end : std::string(1, c);
    }
    return result;
}

// A row that SIGNAL should end, where no such signal ends the program:
// the write fails with ERROR instead.
inline void write_fails_for(Case& c, int signal, int error)
{
    if (c.signal == signal) {
        c = failing(std::move(c), Failed::write, error);
    }
}

// How a row's expectations change where a need is not met, in turn.
struct Adjustment {
    Need need;
    void (*adjust)(Case&);
};

inline const std::vector<Adjustment>& adjustments()
{
    static const std::vector<Adjustment> list = {
        {Need::OwnTmpdir,
         [](Case& c) {
             auto& env = c.options.env;
             env.erase(std::remove_if(env.begin(), env.end(),
                                      [](const std::string& var) { return var.rfind("TMPDIR=", 0) == 0; }),
                       env.end());
         }},
        {Need::SeekErrors,
         [](Case& c) {
             if (c.error == EOVERFLOW) {
                 c.error = ENOSYS;
             }
         }},
        {Need::Sigpipe, [](Case& c) { write_fails_for(c, SIGPIPE, EPIPE); }},
        {Need::Sigxfsz, [](Case& c) { write_fails_for(c, SIGXFSZ, EFBIG); }},
        {Need::PosixErrors,
         [](Case& c) {
             if (c.error == EPIPE || c.error == EISDIR || c.error == EFBIG || c.error == ECONNRESET) {
                 c.error = EINVAL;
             }
         }},
        {Need::PlainLineEnds, [](Case& c) { c.out = text(c.out); }},
        {Need::ReadAheadBack,
         [](Case& c) {
             if (needs(c.options.in.kind).has(Need::ReadAheadBack)) {
                 c.left.reset();
             }
         }},
    };
    return list;
}

inline Needs adjusted()
{
    Needs all;
    for (const Adjustment& a : adjustments()) {
        all.add({a.need});
    }
    return all;
}

// What a row expects here, from what it expects of Linux; and the
// environment a launcher needs. A file written in place follows from the
// line as it is written here.
inline Case expected(Case c)
{
    for (const Adjustment& a : adjustments()) {
        if (lacking({a.need}) != nullptr) {
            a.adjust(c);
        }
    }
    return written_in_place(std::move(c), lacking({Need::ReadAheadBack}) == nullptr);
}

// Why a row cannot hold here, or nullptr where it can.
inline const char* cannot_run(const Case& c)
{
    return lacking(needs(c).without(adjusted()));
}

inline const char* cannot_run(const proc::Options& options)
{
    return lacking(needs(options).without(adjusted()));
}

// Each check that a need decides, as the rows ask it: why it cannot be
// made here, or nullptr where it can. untouched_refused: the run under the
// filter that makes every call beyond the program's streams fatal
// (tests/inject_error.cpp's untouched); writes_not_its_own: the kernel's
// count of write calls (Result::writes) as the program's alone; no_offset:
// the file offset after a run; memory_grows: memory that stays flat on a
// long number; no_answer_under_limit: an answer for a number that memory
// cannot hold; no_address_space_limit: a limit on the address space.
inline const char* untouched_refused() { return lacking({Need::Filter}); }
inline const char* writes_not_its_own() { return lacking({Need::OwnWritesCounted}); }
inline const char* no_offset() { return lacking({Need::ReadAheadBack}); }
inline const char* memory_grows() { return lacking({Need::FlatMemory}); }
inline const char* no_answer_under_limit() { return lacking({Need::AnswerUnderLimit}); }
inline const char* no_address_space_limit() { return lacking({Need::AddressSpaceLimit}); }

// Whether the helper (tests/inject_error.cpp) could install no filter
// here: its status 125 and its word for it on stderr.
inline bool filter_refused(const proc::Options& options, const proc::Result& r)
{
    const std::string refused = "a_inject_error: seccomp";
    return !options.wrapper.empty() && r.status == 125 && r.err.compare(0, refused.size(), refused) == 0;
}

// Every run of the program goes under that filter where it can, with the
// failure that the run injects, if any: returns why it cannot, or nullptr.
inline const char* watch_system_calls(proc::Options& options)
{
    if (const char* reason = untouched_refused()) {
        return reason;
    }
    if (options.wrapper.empty()) {
        options.wrapper = {A_INJECT_ERROR};
    }
    if (options.wrapper.front() != A_INJECT_ERROR) {
        return "the run has a wrapper of its own";
    }
    if (!runs_untouched(options)) {
        options.wrapper.insert(options.wrapper.begin() + 1, untouched_mode);
    }
    return nullptr;
}

// Whether this character on stdin ends the input, so that generated input
// holds it only elsewhere.
inline bool ends_input(char c)
{
    return c == '\x1a' && lacking({Need::CtrlZRead}) != nullptr;
}

inline bool readable(const char* path)
{
    return std::ifstream(path).good();
}

// What the machine that runs the tests must have for a need, and why a row
// cannot run without it. Outside CI the row skips with this reason; in CI,
// whose machine has all of them, the row fails instead.
struct Facility {
    Needs needs;
    bool (*here)();
    const char* missing;
};

inline const char* missing_facility(const proc::Options& options)
{
    static const std::vector<Facility> facilities = {
        {{Need::Terminal, Need::StderrTerminal, Need::ControllingTerminal}, proc::pseudo_terminals,
         "no pseudo-terminals here: /dev/ptmx opens no terminal (is devpts mounted on /dev/pts?)"},
        {{Need::SeenWaiting, Need::SeenWaitingInWrite}, [] { return readable("/proc/self/syscall"); },
         "/proc/PID/syscall cannot be read here, so the runner cannot see the program wait"},
        {{Need::Injection}, [] { return *A_INJECT_ERROR != '\0'; },
         "the tests were built without libseccomp (Debian's libseccomp-dev), so no failure can be injected"},
        {{Need::Observed}, [] { return readable("/proc/self/io"); },
         "/proc/PID/io cannot be read here, so the program's writes cannot be counted"},
        {{Need::Observed}, [] { return readable("/proc/locks"); },
         "/proc/locks cannot be read here, so the locks left on the program's streams cannot be seen"},
    };
    const Needs wanted = needs(options);
    for (const Facility& f : facilities) {
        if (f.needs.meets(wanted) && !f.here()) {
            return f.missing;
        }
    }
    return nullptr;
}

// How many KiB a run's peak may rise over that of "3 5" and still be
// flat, and how many generated cases each property tries: by what one
// run costs here (.ci/platforms.json).
inline long peak_margin_kib()
{
    return costs().peak_margin_kib;
}

inline int cases()
{
    return costs().cases;
}

// Where an entry holds, as its names joined.
inline std::string places(const Where& where)
{
    std::string joined;
    const auto add = [&](const char* name) { joined += (joined.empty() ? "" : ", ") + std::string(name); };
    for (const PlatformRow& p : platform_rows) {
        if (where.has(p.kind)) {
            add(p.where);
        }
    }
    for (const LauncherRow& l : launcher_rows) {
        if (where.has(l.launcher)) {
            add(l.where);
        }
    }
    for (const BuildName& b : build_names) {
        if (where.has(b.build)) {
            add(b.name);
        }
    }
    return joined;
}

// The tables as the README shows them: for each platform with entries,
// its entries, word for word; then each entry for a launcher or a build.
// Last, every entry with where it holds and what it leaves unmet.
inline void print(std::ostream& os)
{
    os << "| platform | what differs |\n|---|---|\n";
    for (const PlatformRow& p : platform_rows) {
        if (p.readme == nullptr) {
            continue;
        }
        std::string cell;
        for (const Difference& d : differences()) {
            if (d.where.has(p.kind)) {
                cell += (cell.empty() ? "" : " ") + std::string(d.reason);
            }
        }
        os << "| " << p.readme << " | " << cell << " |\n";
    }
    os << "\n| where | what the tests cannot see there, and why |\n|---|---|\n";
    for (const Difference& d : differences()) {
        if (!d.where.on_platforms()) {
            os << "| " << places(d.where) << " | " << d.reason << " |\n";
        }
    }
    os << "\n| where | not met | reason |\n|---|---|---|\n";
    for (const Difference& d : differences()) {
        std::string what;
        for (std::size_t i = 0; i < need_names.size(); ++i) {
            if (d.needs.has(static_cast<Need>(i))) {
                what += (what.empty() ? "" : ", ") + std::string(need_names[i]);
            }
        }
        os << "| " << places(d.where) << " | " << what << " | " << d.reason << " |\n";
    }
}

} // namespace platform
