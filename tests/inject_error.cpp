// SPDX-License-Identifier: MIT
// Runs a command with one system call on one descriptor made to fail, with
// whatever it might do beyond its streams stopped, or both.
//
//     a_inject_error [untouched] [CALL FD ERRNO [nth N]] COMMAND [ARGUMENT...]
//     a_inject_error [untouched] [write FD short [then ERRNO]] COMMAND [ARGUMENT...]
//
// CALL is read, write or lseek; read stands for readv too, and write for
// writev, since some runtimes (node's, for WASI) gather their buffers into
// one call. Each such call whose first argument is FD fails with ERRNO; with
// nth N, only the Nth of them does, and the others go through, so that a
// caller can fail the first, the second, and so on, until a run makes no
// Nth call (Result::fault_calls says how many it made). write FD short
// cuts the first write on FD short instead, as a pipe or a socket may:
// the runner's listener writes the first half of its bytes and answers
// that count; the next write fails with ERRNO, or goes through. Every
// other system call goes through. The filter stays on across exec. It acts on the calls
// made of this kernel: under qemu-user or valgrind, those that the launcher
// makes on the program's behalf. Exit status 125 and a line on stderr when
// a filter cannot be installed; otherwise the command's own. COMMAND is a
// path, not a word of this helper's own.
//
// untouched lets through only the system calls that a static program needs
// to start, read its stdin, hand back what it read ahead, write its line
// and exit, each with its reason and, where the call could do more, its
// arguments checked (the table `allowed` below). Any other call stops the
// command: a lock, a timer, a change to signal dispositions or the signal
// mask, a shutdown, a sync, a mode change, an open, a socket, a new process;
// so does a call of another ABI, which kills it (SIGSYS). A dynamic program
// dies in its loader, and qemu, valgrind and wine open and map files of
// their own. With both, the failing call is made to fail and the rest are
// watched.
//
// Who stops it: when A_INJECT_ERROR_LISTENER in the environment names a
// socket, the helper hands the filter's listener (a seccomp user
// notification descriptor) through it, and the runner at its other end
// (tests/runner/listener.cpp) receives each stopped call, names it with its
// arguments, and ends the command by SIGSYS. Without one, the filter kills
// the command (SIGSYS) itself, and no one learns which call it was. The
// variable is not passed on to the command. With a listener, the filter
// also sends it calls that it lets through, as tests/handover.h tells it
// along with the listener: every write and writev, which the runner counts
// by descriptor (a write on a closed stderr too, which the kernel's count
// misses); readlink, whose path only the listener can read; and the
// fault's calls, which the listener fails, the Nth or every one. Without a
// listener, the fault is the filter's own, on every call, and readlink's
// path goes unchecked.
//
// The filters are libseccomp's: the table names each call, and libseccomp
// finds its number for this build's ABI and compares its arguments.
#include "handover.h"

#include <seccomp.h>

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <asm/prctl.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// One test on one argument of an allowed call: it passes when any of the
// comparisons holds, and the call passes when every test does.
using Test = std::vector<scmp_arg_cmp>;

// The kernel reads an int or a descriptor in the low 32 bits alone; a wide
// argument, a size or a pointer, is compared whole.
constexpr scmp_datum_t low_half = 0xffffffffU;

scmp_arg_cmp int_is(unsigned arg, std::uint32_t value)
{
    return {arg, SCMP_CMP_MASKED_EQ, low_half, value};
}

Test one_of(unsigned arg, const std::vector<std::uint32_t>& values)
{
    Test test;
    test.reserve(values.size());
    for (const std::uint32_t value : values) {
        test.push_back(int_is(arg, value));
    }
    return test;
}

Test null_pointer(unsigned arg)
{
    return {{arg, SCMP_CMP_EQ, 0, 0}};
}

// This very pointer of this process.
Test same_pointer(unsigned arg, const void* pointer)
{
    return {{arg, SCMP_CMP_EQ, static_cast<scmp_datum_t>(reinterpret_cast<std::uintptr_t>(pointer)), 0}};
}

Test at_most(unsigned arg, scmp_datum_t bound)
{
    return {{arg, SCMP_CMP_LE, bound, 0}};
}

Test without(unsigned arg, std::uint32_t bits)
{
    return {{arg, SCMP_CMP_MASKED_EQ, bits, 0}};
}

Test with(unsigned arg, std::uint32_t bit)
{
    return {{arg, SCMP_CMP_MASKED_EQ, bit, bit}};
}

// A system call that untouched lets through, with the tests its arguments
// must pass; its comment in the table says why the program may make it.
// Where ABIs name the same call otherwise, the first name that this one
// has is the call. A path that an argument must name is the listener's to
// read (tests/handover.h): a filter sees the pointer, not the string, so
// without a listener the path goes unchecked.
struct Allowed {
    std::vector<const char*> names;
    std::vector<Test> tests;
    int path_arg = -1;
    const char* path = nullptr;
};

const std::vector<std::uint32_t> standard_streams = {0, 1, 2};

// No stream buffer of the C and C++ libraries the filter runs for is larger
// (glibc's is the file's block size, 4 KiB here; 1 KiB at a terminal): a
// larger read takes in a whole file, or a pipe's every byte, at once.
constexpr scmp_datum_t largest_read = scmp_datum_t{64} * 1024;

// Everything a static program may do to read its two numbers and write
// its line; any other call stops it. Found with strace on the glibc and
// libc++ builds, on every kind of stdin and stdout, answering and failing.
const std::vector<Allowed> allowed = {
    // The input: from stdin only, a buffer at a time.
    {{"read"}, {one_of(0, {0}), at_most(2, largest_read)}},
    // The answer on stdout, or the diagnostic on stderr.
    {{"write"}, {one_of(0, {1, 2})}},
    // Whether a stream is a terminal, which decides its buffering. Another
    // request could change the terminal.
    {{"ioctl"}, {one_of(0, standard_streams), one_of(1, {TCGETS})}},
    // A descriptor's flags, read; setting them would change the caller's open file.
    {{"fcntl"}, {one_of(0, standard_streams), one_of(1, {F_GETFL, F_GETFD})}},
    // The heap.
    {{"brk"}, {}},
    // Giving back memory that mmap (below) gave.
    {{"munmap"}, {}},
    // Start-up makes relocated data read-only, and nothing else: not
    // writable again, and never code.
    {{"mprotect"}, {one_of(2, {PROT_READ})}},
    // The end.
    {{"exit_group"}, {}},
    // Start-up of the one thread: glibc notes its id word, cleared at exit,
    // registers its list of robust locks and its restartable sequences.
    {{"set_tid_address"}, {}},
    {{"set_robust_list"}, {}},
    {{"rseq"}, {}},
    // Start-up: glibc reads its own stack limit, and sets none.
    {{"prlimit64"}, {one_of(0, {0}), null_pointer(2)}},
    // Start-up: glibc's malloc draws the key that guards its thread cache,
    // without waiting for the pool (the flags of both builds' start-up).
    {{"getrandom"}, {one_of(2, {GRND_NONBLOCK})}},
    // glibc's run-once initialisations wake their waiters (there are none),
    // on a lock private to the process.
    {{"futex"}, {with(1, FUTEX_PRIVATE_FLAG)}},
    // libc++abi's guard of a function's static (std::ios_base::Init) notes its thread.
    {{"gettid"}, {}},
    // The read-ahead handed back to a seekable stdin: a move from where the
    // stream is, never to a place of its own choosing.
    {{"_llseek", "lseek"}, {one_of(0, {0}), one_of(2, {SEEK_CUR})}},
    // What kind of file a stream is, which decides its buffer: the
    // descriptor's own (AT_EMPTY_PATH), as newer and older glibc ask it.
    {{"fstatat64", "newfstatat"}, {one_of(0, standard_streams), one_of(3, {AT_EMPTY_PATH})}},
    {{"fstat64", "fstat"}, {one_of(0, standard_streams)}},
    // Start-up: glibc's static start-up reads /proc/self/exe, its own path,
    // for $ORIGIN, into a buffer of PATH_MAX: so do the glibc and libc++
    // builds, and no other path. An ABI without readlink would use
    // readlinkat, which is stopped by name; the filter runs on amd64 alone,
    // where the program runs without a launcher.
    {{"readlink"}, {one_of(2, {PATH_MAX})}, 0, "/proc/self/exe"},
    // Memory for an allocation too large for the heap, such as libc++'s
    // string of a long number: anonymous, so no file is mapped, and no code.
    // Where an ABI passes mmap's arguments through memory (s390x), the
    // tests see none of them and the call is stopped: it fails safe.
    {{"mmap2", "mmap"}, {with(3, MAP_ANONYMOUS), without(2, PROT_EXEC)}},
    // Start-up: the thread pointer, for thread-local storage.
#if defined(__x86_64__)
    {{"arch_prctl"}, {one_of(0, {ARCH_SET_FS})}},
#elif defined(__i386__)
    {{"set_thread_area"}, {}},
#elif defined(__arm__)
    {{"set_tls"}, {}},
#endif
};

int refuse(const std::string& what)
{
    static_cast<void>(std::fprintf(stderr, "a_inject_error: %s\n", what.c_str()));
    return 125;
}

// What libseccomp's negative return means.
std::string failure(const char* what, int rc)
{
    return std::string("seccomp: ") + what + ": " + std::strerror(-rc);
}

// Every combination of one comparison from each test, each one rule:
// libseccomp joins the comparisons of a rule with "and", its rules with "or".
std::vector<std::vector<scmp_arg_cmp>> rules_of(const std::vector<Test>& tests)
{
    std::vector<std::vector<scmp_arg_cmp>> rules = {{}};
    for (const Test& test : tests) {
        std::vector<std::vector<scmp_arg_cmp>> more;
        for (const auto& rule : rules) {
            for (const scmp_arg_cmp& compare : test) {
                more.push_back(rule);
                more.back().push_back(compare);
            }
        }
        rules = std::move(more);
    }
    return rules;
}

// The call that these names stand for here, or __NR_SCMP_ERROR when no ABI
// knows them. A call that another ABI has but this one lacks comes back
// as libseccomp's negative stand-in, which its rules leave out of the filter.
int call_named(const std::vector<const char*>& names)
{
    int fallback = __NR_SCMP_ERROR;
    for (const char* name : names) {
        const int call = seccomp_syscall_resolve_name(name);
        if (call >= 0) {
            return call;
        }
        fallback = call != __NR_SCMP_ERROR ? call : fallback;
    }
    return fallback;
}

// The calls that the listener counts, by descriptor, wherever one watches:
// every write, made or failed, so that a line written twice shows even
// where nothing reads it back.
const std::vector<const char*> counted = {"write", "writev"};

// The failure that CALL FD ERRNO [nth N] asks for: the Nth call of these on
// the descriptor fails, or every one where nth is 0; or the first write cut
// short, and the next failed with the error, if any (write FD short).
struct Fault {
    std::vector<const char*> names;
    int fd = 0;
    int error = 0;
    long nth = 0;
    bool shorten = false;
};

bool names_one_of(const std::vector<const char*>& names, const std::vector<const char*>& among)
{
    const int call = call_named(names);
    return std::any_of(among.begin(), among.end(), [call](const char* name) {
        return call_named({name}) == call;
    });
}

// Adds each rule of an entry with this action, unless it is the filter's
// own (`otherwise`), which the call gets without a rule; a rule that goes
// to the listener is one of what it is told. "" or why it could not.
std::string add(scmp_filter_ctx filter, const Allowed& entry, std::uint32_t action, std::uint32_t otherwise,
                std::vector<handover::Rule>& told)
{
    const int call = call_named(entry.names);
    if (call == __NR_SCMP_ERROR) {
        return std::string("no system call named ") + entry.names.front();
    }
    for (const auto& rule : rules_of(entry.tests)) {
        const int rc = action == otherwise ? 0
                                           : seccomp_rule_add_array(filter, action, call,
                                                                    static_cast<unsigned>(rule.size()), rule.data());
        if (rc != 0) {
            return failure(entry.names.front(), rc);
        }
        if (action == SCMP_ACT_NOTIFY && call >= 0) {
            handover::Rule let;
            let.call = call;
            let.compares = rule;
            if (entry.path != nullptr) {
                let.path_arg = entry.path_arg;
                let.path = entry.path;
            }
            told.push_back(let);
        }
    }
    return {};
}

// What the listener makes of the fault: each of its calls on the descriptor.
void tell_fault(const Fault& fault, std::vector<handover::Rule>& told)
{
    for (const char* name : fault.names) {
        const int call = seccomp_syscall_resolve_name(name);
        if (call >= 0) {
            handover::Rule fail;
            fail.kind = handover::Rule::Kind::Fail;
            fail.call = call;
            fail.compares = {int_is(0, static_cast<std::uint32_t>(fault.fd))};
            fail.error = fault.error;
            fail.nth = fault.nth;
            fail.shorten = fault.shorten;
            told.push_back(fail);
        }
    }
}

// The calls that CALL names: the plain one and its gathering form.
std::vector<const char*> calls_named(const std::string& name)
{
    if (name == "read") {
        return {"read", "readv"};
    }
    if (name == "write") {
        return {"write", "writev"};
    }
    if (name == "lseek") {
        return {"_llseek", "lseek"};
    }
    return {};
}

// Makes each call of the fault fail with its error, and lets every other
// call through, where no listener makes the fault; "" or why it could not.
std::string inject(const Fault& fault)
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr) {
        return "seccomp: cannot make a filter";
    }
    std::string why;
    for (const char* name : fault.names) {
        const int call = seccomp_syscall_resolve_name(name);
        const scmp_arg_cmp on_fd = int_is(0, static_cast<std::uint32_t>(fault.fd));
        const int rc =
            seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(static_cast<std::uint32_t>(fault.error)), call, 1, &on_fd);
        if (rc != 0) {
            why = failure(name, rc);
            break;
        }
    }
    if (why.empty()) {
        const int rc = seccomp_load(filter);
        why = rc == 0 ? "" : failure("load", rc);
    }
    seccomp_release(filter);
    return why;
}

// The socket that the runner listens on, from the environment, or -1. It is
// not passed on: closed on exec, and the variable taken out.
int listener_socket()
{
    const char* named = std::getenv("A_INJECT_ERROR_LISTENER");
    if (named == nullptr) {
        return -1;
    }
    char* end = nullptr;
    const long fd = std::strtol(named, &end, 10);
    unsetenv("A_INJECT_ERROR_LISTENER");
    if (*named == '\0' || *end != '\0' || fd < 0 || fd > 65535 || fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC) != 0) {
        return -1;
    }
    return static_cast<int>(fd);
}

// Hands the filter's listener to the runner, with what it is told, in one
// message.
bool hand_over(int socket, int listener, const std::string& told)
{
    std::string text = told.empty() ? "\n" : told;
    iovec data{text.data(), text.size()};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof listener)> space{};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = space.data();
    message.msg_controllen = space.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof listener);
    std::memcpy(CMSG_DATA(header), &listener, sizeof listener);
    return sendmsg(socket, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Loads the filter; with a listener socket, hands the filter's listener
// over through it, with what it is told. A closed standard stream stays
// closed for the command: the listener must not take its place meanwhile.
// "" or why it could not.
std::string load(scmp_filter_ctx filter, int socket, const std::vector<handover::Rule>& told)
{
    for (int fd = 0; socket >= 0 && fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDONLY | O_CLOEXEC) != fd) {
            return std::string("cannot hold a closed descriptor's place: ") + std::strerror(errno);
        }
    }
    const int rc = seccomp_load(filter);
    if (rc != 0) {
        return failure("load", rc);
    }
    if (socket >= 0) {
        // The listener closes on exec; the runner's copy is the one left.
        const int listener = seccomp_notify_fd(filter);
        if (listener < 0 || !hand_over(socket, listener, handover::encode(told))) {
            return std::string("seccomp: cannot hand the listener to the runner: ") + std::strerror(errno);
        }
    }
    return {};
}

// Lets through only the table's calls, and this helper's own start of the
// command, which would have to pass this very argument vector, at this
// address, to start another. With a listener socket, the hand-over through
// it too, on that socket alone, before the command starts; the calls that
// are counted, that name a path, or that are the fault's go to the
// listener, which makes the fault. "" or why it could not.
std::string watch(char** command, int socket, const Fault& fault)
{
    const std::uint32_t stop = socket >= 0 ? SCMP_ACT_NOTIFY : SCMP_ACT_KILL_PROCESS;
    scmp_filter_ctx filter = seccomp_init(stop);
    if (filter == nullptr) {
        return "seccomp: cannot make a filter";
    }
    // A call of another ABI (x32's, or i386's on x86-64) cannot be named.
    std::string why;
    const int rc = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
    if (rc != 0) {
        why = failure("another ABI's calls", rc);
    }
    std::vector<Allowed> entries = {{{"execve"}, {same_pointer(1, command)}}};
    if (socket >= 0) {
        entries.push_back({{"sendmsg"}, {one_of(0, {static_cast<std::uint32_t>(socket)})}});
    }
    entries.insert(entries.end(), allowed.begin(), allowed.end());
    std::vector<handover::Rule> told;
    for (const Allowed& entry : entries) {
        const bool listened = socket >= 0 && (entry.path != nullptr || names_one_of(entry.names, counted) ||
                                              names_one_of(entry.names, fault.names));
        if (why.empty()) {
            why = add(filter, entry, listened ? SCMP_ACT_NOTIFY : SCMP_ACT_ALLOW, stop, told);
        }
    }
    tell_fault(fault, told);
    if (why.empty()) {
        why = load(filter, socket, told);
    }
    // Not released: the command replaces this process, and whatever
    // release might do now would be watched too.
    return why;
}

// Lets every call through, the fault's to the listener, which makes it, and
// the counted ones to it as well; "" or why it could not.
std::string listen_for(const Fault& fault, int socket)
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr) {
        return "seccomp: cannot make a filter";
    }
    std::string why;
    std::vector<handover::Rule> told;
    for (const char* name : counted) {
        if (why.empty()) {
            why = add(filter, {{name}, {}}, SCMP_ACT_NOTIFY, SCMP_ACT_ALLOW, told);
        }
    }
    for (const char* name : fault.names) {
        if (why.empty() && !names_one_of({name}, counted)) {
            why = add(filter, {{name}, {one_of(0, {static_cast<std::uint32_t>(fault.fd)})}}, SCMP_ACT_NOTIFY,
                      SCMP_ACT_ALLOW, told);
        }
    }
    tell_fault(fault, told);
    if (why.empty()) {
        why = load(filter, socket, told);
    }
    return why;
}

} // namespace

int main(int argc, char** argv)
{
    const int socket = listener_socket();
    int at = 1;
    const bool untouched = at < argc && std::strcmp(argv[at], "untouched") == 0;
    at += untouched ? 1 : 0;
    Fault fault;
    fault.names = at < argc ? calls_named(argv[at]) : std::vector<const char*>();
    long fd = 0;
    long error = 0;
    if (!fault.names.empty() && at + 2 < argc) {
        fd = std::strtol(argv[at + 1], nullptr, 10);
        fault.shorten = std::strcmp(argv[at], "write") == 0 && std::strcmp(argv[at + 2], "short") == 0;
        error = fault.shorten ? 0 : std::strtol(argv[at + 2], nullptr, 10);
        at += 3;
        const char* word = fault.shorten ? "then" : "nth";
        if (at + 1 < argc && std::strcmp(argv[at], word) == 0) {
            (fault.shorten ? error : fault.nth) = std::strtol(argv[at + 1], nullptr, 10);
            at += 2;
        }
    }
    // An errno is at most 4095, as the kernel's own errors are.
    const bool error_valid = fault.shorten ? error >= 0 && error <= 4095 : error > 0 && error <= 4095;
    const bool valid =
        !fault.names.empty() ? fd >= 0 && fd <= 65535 && error_valid && fault.nth >= 0 : untouched;
    if (at >= argc || !valid) {
        return refuse("usage: a_inject_error [untouched] [read|write|lseek FD ERRNO [nth N] | write FD short "
                      "[then ERRNO]] COMMAND [ARGUMENT...]");
    }
    fault.fd = static_cast<int>(fd);
    fault.error = static_cast<int>(error);
    if ((fault.nth != 0 || fault.shorten) && socket < 0) {
        return refuse("the Nth call is counted, and a write cut short, by the runner's listener, and there is none");
    }
    std::string why;
    if (!fault.names.empty() && socket < 0) {
        why = inject(fault);
    }
    if (why.empty() && untouched) {
        why = watch(argv + at, socket, fault);
    } else if (why.empty() && socket >= 0) {
        why = listen_for(fault, socket);
    }
    if (!why.empty()) {
        return refuse(why);
    }
    execvp(argv[at], argv + at);
    return refuse(std::string("cannot execute ") + argv[at] + ": " + std::strerror(errno));
}
