// SPDX-License-Identifier: MIT
// Runs a command with one system call on one descriptor made to fail, or
// with whatever it might do beyond its streams made fatal.
//
//     a_inject_error CALL FD ERRNO COMMAND [ARGUMENT...]
//     a_inject_error untouched COMMAND [ARGUMENT...]
//
// CALL is read, write or lseek; read stands for readv too, and write for
// writev, since some runtimes (node's, for WASI) gather their buffers into
// one call. A seccomp filter makes each such call whose first argument is FD
// fail with ERRNO, lets every other system call through, and stays on
// across exec. It acts on the calls made of this kernel: under
// qemu-user or valgrind, those that the launcher makes on the program's
// behalf. Exit status 125 and a line on stderr when the filter cannot be
// installed; otherwise the command's own.
//
// untouched lets through only the system calls that a static program needs
// to start, read its stdin, hand back what it read ahead, write its line
// and exit, each with its reason and, where the call could do more, its
// arguments checked: ioctl only to ask whether a stream is a terminal,
// fcntl only to read flags, mmap only anonymous memory, read only from
// stdin and never more than a stream buffer at once, write only to stdout
// and stderr. Any other call kills the command (SIGSYS): a lock, a timer,
// a change to signal dispositions or the signal mask, a shutdown, a sync, a
// mode change, an open, a socket, a new process; so does a call of another
// ABI. A dynamic program dies in its loader, and qemu, valgrind and wine
// open and map files of their own.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <asm/prctl.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// The filter sees the system calls of the kernel's ABI for this build.
#if defined(__x86_64__) && !defined(__ILP32__)
constexpr std::uint32_t own_arch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr std::uint32_t own_arch = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
constexpr std::uint32_t own_arch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
constexpr std::uint32_t own_arch = AUDIT_ARCH_ARM;
#elif defined(__s390x__)
constexpr std::uint32_t own_arch = AUDIT_ARCH_S390X;
#else
constexpr std::uint32_t own_arch = 0; // unknown: refuse rather than filter blind
#endif

constexpr std::uint32_t low_half = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4;

sock_filter statement(unsigned code, std::uint32_t k)
{
    return {static_cast<std::uint16_t>(code), 0, 0, k};
}

// A comparison of the accumulator with k (BPF_JEQ, BPF_JGT, BPF_JGE or
// BPF_JSET), skipping so many instructions either way.
sock_filter jump(unsigned test, std::uint32_t k, std::uint8_t if_true, std::uint8_t if_false)
{
    return {static_cast<std::uint16_t>(BPF_JMP | test | BPF_K), if_true, if_false, k};
}

sock_filter load(std::size_t offset)
{
    return statement(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(offset));
}

// The system calls that CALL names: the plain one and its gathering form.
struct Calls {
    int plain = -1;
    int vector = -1;
};

Calls call_numbers(const std::string& name)
{
    if (name == "read") {
        return {SYS_read, SYS_readv};
    }
    if (name == "write") {
        return {SYS_write, SYS_writev};
    }
    if (name == "lseek") {
        return {SYS_lseek, SYS_lseek};
    }
    return {};
}

// One test on one argument of an allowed call, which the call must pass or
// the process is killed. Arguments are compared in their low 32 bits, all
// that the kernel reads of an int or a descriptor; a wide one, a size or a
// pointer, must have its high half as given (0, but for a pointer) as well.
struct Test {
    enum class Kind { OneOf, AtMost, Without, With };
    Kind kind;
    unsigned arg;                      // 0 to 5
    std::vector<std::uint32_t> values; // OneOf: the values allowed; else the one bound, or the bits
    bool wide;
    std::uint32_t high = 0;
};

Test one_of(unsigned arg, std::vector<std::uint32_t> values)
{
    return {Test::Kind::OneOf, arg, std::move(values), false};
}

Test null_pointer(unsigned arg)
{
    return {Test::Kind::OneOf, arg, {0}, true};
}

// This very pointer of this process.
Test same_pointer(unsigned arg, const void* pointer)
{
    const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
    return {Test::Kind::OneOf, arg, {static_cast<std::uint32_t>(value)}, true, static_cast<std::uint32_t>(value >> 32)};
}

Test at_most(unsigned arg, std::uint32_t bound)
{
    return {Test::Kind::AtMost, arg, {bound}, true};
}

Test without(unsigned arg, std::uint32_t bits)
{
    return {Test::Kind::Without, arg, {bits}, false};
}

Test with(unsigned arg, std::uint32_t bit)
{
    return {Test::Kind::With, arg, {bit}, false};
}

// A system call that untouched lets through, with the tests its arguments
// must pass; its comment in the table says why the program may make it.
struct Allowed {
    long call;
    std::vector<Test> tests;
};

const std::vector<std::uint32_t> standard_streams = {0, 1, 2};

// No stream buffer of the C and C++ libraries the filter runs for is larger
// (glibc's is the file's block size, 4 KiB here; 1 KiB at a terminal): a
// larger read takes in a whole file, or a pipe's every byte, at once.
constexpr std::uint32_t largest_read = 64 * 1024;

// Everything a static program may do to read its two numbers and write
// its line; any other call kills it. Found with strace on the glibc and
// libc++ builds, on every kind of stdin and stdout, answering and failing.
const std::vector<Allowed> allowed = {
    // The input: from stdin only, a buffer at a time.
    {SYS_read, {one_of(0, {0}), at_most(2, largest_read)}},
    // The answer on stdout, or the diagnostic on stderr.
    {SYS_write, {one_of(0, {1, 2})}},
    // Whether a stream is a terminal, which decides its buffering. Another
    // request could change the terminal.
    {SYS_ioctl, {one_of(0, standard_streams), one_of(1, {TCGETS})}},
    // A descriptor's flags, read; setting them would change the caller's open file.
    {SYS_fcntl, {one_of(0, standard_streams), one_of(1, {F_GETFL, F_GETFD})}},
    // The heap.
    {SYS_brk, {}},
    // Giving back memory that mmap (below) gave.
    {SYS_munmap, {}},
    // Start-up makes relocated data read-only; nothing is made code.
    {SYS_mprotect, {without(2, PROT_EXEC)}},
    // The end.
    {SYS_exit_group, {}},
    // Start-up of the one thread: glibc notes its id word, cleared at exit,
    // registers its list of robust locks and its restartable sequences.
    {SYS_set_tid_address, {}},
    {SYS_set_robust_list, {}},
    {SYS_rseq, {}},
    // Start-up: glibc reads its own stack limit, and sets none.
    {SYS_prlimit64, {one_of(0, {0}), null_pointer(2)}},
    // Start-up: glibc's malloc draws the key that guards its thread cache.
    {SYS_getrandom, {}},
    // glibc's run-once initialisations wake their waiters (there are none),
    // on a lock private to the process.
    {SYS_futex, {with(1, FUTEX_PRIVATE_FLAG)}},
    // libc++abi's guard of a function's static (std::ios_base::Init) notes its thread.
    {SYS_gettid, {}},
    // The calls that differ by architecture, in name or in how they pass
    // their arguments; the same reasons hold. Only x86-64 runs the filter here.
#if defined(__x86_64__) || defined(__aarch64__) || defined(__s390x__)
    // The read-ahead handed back to a seekable stdin.
    {SYS_lseek, {one_of(0, {0})}},
    // What kind of file a stream is, which decides its buffer: the
    // descriptor's own (AT_EMPTY_PATH), as newer and older glibc ask it.
    {SYS_newfstatat, {one_of(0, standard_streams), one_of(3, {AT_EMPTY_PATH})}},
    {SYS_fstat, {one_of(0, standard_streams)}},
#else
    {SYS__llseek, {one_of(0, {0})}},
    {SYS_fstatat64, {one_of(0, standard_streams), one_of(3, {AT_EMPTY_PATH})}},
    {SYS_fstat64, {one_of(0, standard_streams)}},
#endif
#if defined(__aarch64__)
    // Start-up: glibc's static start-up reads /proc/self/exe, its own path, for $ORIGIN.
    {SYS_readlinkat, {}},
#else
    {SYS_readlink, {}},
#endif
    // Memory for an allocation too large for the heap, such as libc++'s
    // string of a long number: anonymous, so no file is mapped, and no code.
    // On s390x mmap takes its arguments through memory, out of the filter's
    // sight, and is not allowed.
#if defined(__i386__) || defined(__arm__)
    {SYS_mmap2, {with(3, MAP_ANONYMOUS), without(2, PROT_EXEC)}},
#elif !defined(__s390x__)
    {SYS_mmap, {with(3, MAP_ANONYMOUS), without(2, PROT_EXEC)}},
#endif
    // Start-up: the thread pointer, for thread-local storage.
#if defined(__x86_64__)
    {SYS_arch_prctl, {one_of(0, {ARCH_SET_FS})}},
#elif defined(__i386__)
    {SYS_set_thread_area, {}},
#elif defined(__arm__)
    {__ARM_NR_set_tls, {}},
#endif
};

constexpr std::uint32_t kill_it = SECCOMP_RET_KILL_PROCESS;

std::size_t argument(unsigned arg, bool high)
{
    return offsetof(seccomp_data, args) + arg * sizeof(std::uint64_t) + (high ? 4 - low_half : low_half);
}

// The instructions for one allowed call: taken when the number in the
// accumulator is its own, they allow it or kill; otherwise they jump past.
std::vector<sock_filter> allow(const Allowed& entry)
{
    // Each jump to the kill at the end of the block, by index and by branch.
    enum class Kill { Never, IfTrue, IfFalse };
    std::vector<std::pair<std::size_t, bool>> to_kill;
    std::vector<sock_filter> block = {jump(BPF_JEQ, static_cast<std::uint32_t>(entry.call), 0, 0)};
    const auto add = [&block, &to_kill](sock_filter instruction, Kill kill) {
        if (kill != Kill::Never) {
            to_kill.emplace_back(block.size(), kill == Kill::IfTrue);
        }
        block.push_back(instruction);
    };
    for (const Test& test : entry.tests) {
        if (test.wide) {
            add(load(argument(test.arg, true)), Kill::Never);
            add(jump(BPF_JEQ, test.high, 0, 0), Kill::IfFalse);
        }
        add(load(argument(test.arg, false)), Kill::Never);
        switch (test.kind) {
        case Test::Kind::OneOf:
            for (std::size_t i = 0; i < test.values.size(); ++i) {
                const auto past = static_cast<std::uint8_t>(test.values.size() - 1 - i);
                add(jump(BPF_JEQ, test.values[i], past, 0), i + 1 == test.values.size() ? Kill::IfFalse : Kill::Never);
            }
            break;
        case Test::Kind::AtMost:
            add(jump(BPF_JGT, test.values[0], 0, 0), Kill::IfTrue);
            break;
        case Test::Kind::Without:
            add(jump(BPF_JSET, test.values[0], 0, 0), Kill::IfTrue);
            break;
        case Test::Kind::With:
            add(jump(BPF_JSET, test.values[0], 0, 0), Kill::IfFalse);
            break;
        }
    }
    block.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    block.push_back(statement(BPF_RET | BPF_K, kill_it));
    for (const auto& [at, taken] : to_kill) {
        (taken ? block[at].jt : block[at].jf) = static_cast<std::uint8_t>(block.size() - 2 - at);
    }
    // Another call: on to the next block, with its number still loaded.
    block.front().jf = static_cast<std::uint8_t>(block.size() - 1);
    return block;
}

// The filter for a process that is about to execute this command line.
std::vector<sock_filter> untouched_filter(char** command)
{
    std::vector<sock_filter> program = {
        load(offsetof(seccomp_data, arch)),
        jump(BPF_JEQ, own_arch, 1, 0),
        statement(BPF_RET | BPF_K, kill_it),
        load(offsetof(seccomp_data, nr)),
    };
#if defined(__x86_64__)
    // x32 calls come with this bit set, under the same architecture.
    program.push_back(jump(BPF_JGE, 0x40000000U, 0, 1));
    program.push_back(statement(BPF_RET | BPF_K, kill_it));
#endif
    // This helper's own start of the command. The command would have to
    // pass this very argument vector, at this address, to start another.
    const Allowed start = {SYS_execve, {same_pointer(1, command)}};
    std::vector<Allowed> entries = {start};
    entries.insert(entries.end(), allowed.begin(), allowed.end());
    for (const Allowed& entry : entries) {
        const std::vector<sock_filter> block = allow(entry);
        program.insert(program.end(), block.begin(), block.end());
    }
    program.push_back(statement(BPF_RET | BPF_K, kill_it));
    return program;
}

int refuse(const char* what)
{
    static_cast<void>(std::fprintf(stderr, "a_inject_error: %s\n", what));
    return 125;
}

// Installs the filter; the calling process and whatever it executes keep it.
bool install(std::vector<sock_filter>& program)
{
    sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

int execute(char** command)
{
    execvp(command[0], command);
    const std::string what = std::string("cannot execute ") + command[0] + ": " + std::strerror(errno);
    return refuse(what.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    // Always true or always false, as the build's architecture decides.
    // cppcheck-suppress knownConditionTrueFalse
    if (own_arch == 0) {
        return refuse("seccomp: no system call architecture known for this build");
    }
    if (argc >= 3 && std::strcmp(argv[1], "untouched") == 0) {
        std::vector<sock_filter> program = untouched_filter(argv + 2);
        if (!install(program)) {
            const std::string what = std::string("seccomp: ") + std::strerror(errno);
            return refuse(what.c_str());
        }
        return execute(argv + 2);
    }
    if (argc < 5) {
        return refuse("usage: a_inject_error read|write|lseek FD ERRNO COMMAND [ARGUMENT...]\n"
                      "       a_inject_error untouched COMMAND [ARGUMENT...]");
    }
    const Calls calls = call_numbers(argv[1]);
    const long fd = std::strtol(argv[2], nullptr, 10);
    const long error = std::strtol(argv[3], nullptr, 10);
    if (calls.plain < 0 || fd < 0 || error <= 0 || error > long{SECCOMP_RET_DATA}) {
        return refuse("bad CALL, FD or ERRNO");
    }
    std::vector<sock_filter> program = {
        load(offsetof(seccomp_data, arch)),
        jump(BPF_JEQ, own_arch, 0, 7),
        load(offsetof(seccomp_data, nr)),
        jump(BPF_JEQ, static_cast<std::uint32_t>(calls.plain), 1, 0),
        jump(BPF_JEQ, static_cast<std::uint32_t>(calls.vector), 0, 4),
        load(offsetof(seccomp_data, args) + low_half),
        jump(BPF_JEQ, static_cast<std::uint32_t>(fd), 0, 2),
        load(offsetof(seccomp_data, args) + 4 - low_half),
        jump(BPF_JEQ, 0, 1, 0),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(error)),
    };
    if (!install(program)) {
        const std::string what = std::string("seccomp: ") + std::strerror(errno);
        return refuse(what.c_str());
    }
    return execute(argv + 4);
}
