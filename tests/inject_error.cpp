// SPDX-License-Identifier: MIT
// Runs a command with one system call on one descriptor made to fail.
//
//     a_inject_error CALL FD ERRNO COMMAND [ARGUMENT...]
//
// CALL is read, write or lseek; read stands for readv too, and write for
// writev, since some runtimes (node's, for WASI) gather their buffers into
// one call. A seccomp filter makes each such call whose first argument is FD
// fail with ERRNO, lets every other system call through, and stays on
// across exec. It acts on the calls made of this kernel: under
// qemu-user or valgrind, those that the launcher makes on the program's
// behalf. Exit status 125 and a line on stderr when the filter cannot be
// installed; otherwise the command's own.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

int refuse(const char* what)
{
    static_cast<void>(std::fprintf(stderr, "a_inject_error: %s\n", what));
    return 125;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        return refuse("usage: a_inject_error read|write|lseek FD ERRNO COMMAND [ARGUMENT...]");
    }
    const Calls calls = call_numbers(argv[1]);
    const long fd = std::strtol(argv[2], nullptr, 10);
    const long error = std::strtol(argv[3], nullptr, 10);
    if (calls.plain < 0 || fd < 0 || error <= 0 || error > SECCOMP_RET_DATA) {
        return refuse("bad CALL, FD or ERRNO");
    }
    // Always true or always false, as the build's architecture decides.
    // cppcheck-suppress knownConditionTrueFalse
    if (own_arch == 0) {
        return refuse("seccomp: no system call architecture known for this build");
    }
    std::array<sock_filter, 11> program = {{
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
    }};
    sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) != 0) {
        const std::string what = std::string("seccomp: ") + std::strerror(errno);
        return refuse(what.c_str());
    }
    execvp(argv[4], argv + 4);
    const std::string what = std::string("cannot execute ") + argv[4] + ": " + std::strerror(errno);
    return refuse(what.c_str());
}
