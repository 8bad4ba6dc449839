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
// untouched kills the command (SIGSYS) on any system call that opens or
// creates a file, maps one, makes a socket, starts a process or thread, or
// syncs to disk; so does a call of another ABI, which could do any of that
// unseen. A static program that only reads and writes its streams answers
// under it; a dynamic one dies in its loader, and qemu, valgrind and wine
// open and map files of their own.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

sock_filter jump_if_equal(std::uint32_t k, std::uint8_t if_true, std::uint8_t if_false)
{
    return {static_cast<std::uint16_t>(BPF_JMP | BPF_JEQ | BPF_K), if_true, if_false, k};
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

// The calls that untouched forbids: those every architecture has, then
// the older ones that only some still have.
const std::vector<long> forbidden = {
    SYS_openat, SYS_openat2, SYS_open_by_handle_at, SYS_clone, SYS_clone3, SYS_socket,
    SYS_fsync, SYS_fdatasync, SYS_sync, SYS_syncfs,
#if defined(__x86_64__)
    SYS_open, SYS_creat, SYS_fork, SYS_vfork, SYS_sync_file_range,
#elif defined(__i386__) || defined(__s390x__)
    SYS_open, SYS_creat, SYS_fork, SYS_vfork, SYS_sync_file_range, SYS_socketcall,
#elif defined(__arm__)
    SYS_open, SYS_creat, SYS_fork, SYS_vfork, SYS_sync_file_range2,
#elif defined(__aarch64__)
    SYS_sync_file_range,
#endif
};

// The calls that map memory with the descriptor as their fifth argument,
// forbidden unless that is -1 (anonymous memory). Where mmap takes its
// arguments through memory (i386, s390x), the filter cannot see them: there
// mmap2 alone is checked, or none.
const std::vector<long> mapping = {
#if defined(__i386__) || defined(__arm__)
    SYS_mmap2,
#elif !defined(__s390x__)
    SYS_mmap,
#endif
};

constexpr std::uint32_t kill_it = SECCOMP_RET_KILL_PROCESS;

sock_filter jump_at_least(std::uint32_t k, std::uint8_t if_true, std::uint8_t if_false)
{
    return {static_cast<std::uint16_t>(BPF_JMP | BPF_JGE | BPF_K), if_true, if_false, k};
}

std::vector<sock_filter> untouched_filter()
{
    std::vector<sock_filter> program = {
        load(offsetof(seccomp_data, arch)),
        jump_if_equal(own_arch, 1, 0),
        statement(BPF_RET | BPF_K, kill_it),
        load(offsetof(seccomp_data, nr)),
    };
#if defined(__x86_64__)
    // x32 calls come with this bit set, under the same architecture.
    program.push_back(jump_at_least(0x40000000U, 0, 1));
    program.push_back(statement(BPF_RET | BPF_K, kill_it));
#endif
    for (const long call : forbidden) {
        program.push_back(jump_if_equal(static_cast<std::uint32_t>(call), 0, 1));
        program.push_back(statement(BPF_RET | BPF_K, kill_it));
    }
    for (const long call : mapping) {
        program.push_back(jump_if_equal(static_cast<std::uint32_t>(call), 0, 4));
        program.push_back(load(offsetof(seccomp_data, args) + 4 * sizeof(std::uint64_t) + low_half));
        program.push_back(jump_if_equal(0xffffffffU, 0, 1));
        program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        program.push_back(statement(BPF_RET | BPF_K, kill_it));
        // The number is needed again for the next comparison.
        program.push_back(load(offsetof(seccomp_data, nr)));
    }
    program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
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
        std::vector<sock_filter> program = untouched_filter();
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
        jump_if_equal(own_arch, 0, 7),
        load(offsetof(seccomp_data, nr)),
        jump_if_equal(static_cast<std::uint32_t>(calls.plain), 1, 0),
        jump_if_equal(static_cast<std::uint32_t>(calls.vector), 0, 4),
        load(offsetof(seccomp_data, args) + low_half),
        jump_if_equal(static_cast<std::uint32_t>(fd), 0, 2),
        load(offsetof(seccomp_data, args) + 4 - low_half),
        jump_if_equal(0, 1, 0),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(error)),
    };
    if (!install(program)) {
        const std::string what = std::string("seccomp: ") + std::strerror(errno);
        return refuse(what.c_str());
    }
    return execute(argv + 4);
}
