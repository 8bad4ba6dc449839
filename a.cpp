// SPDX-License-Identifier: MIT
// a: read two 32-bit integers from standard input and print twice the
// second minus the first, wrapped to 32 bits.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

int main()
{
    // Zero is what an operand holds when the input never supplies it.
    std::int32_t first = 0;
    std::int32_t second = 0;
    // Whatever errno holds after the read, the read put there.
    errno = 0;
    std::cin >> first >> second;
    // The stream state reads the same for a failed read as for the end of the
    // input; the C stream beneath the synchronised std::cin tells them apart.
    // A stream gone bad failed too, whatever the C stream says: libc++, for
    // one, sets badbit when the string it gathers a number in cannot grow.
    int read_errno = errno;
    // GCOVR_EXCL_BR_START: a bad stream whose C stream holds no error is
    // libc++'s alone; the libcxx target's suite has it (a number that memory
    // cannot hold), and gcovr has no finer mark than the line.
    const bool read_failed = std::ferror(stdin) != 0 || std::cin.bad();
    // GCOVR_EXCL_BR_STOP
    // GCOVR_EXCL_BR_START: glibc sets errno whenever a read fails, and so do
    // the C libraries of every target: no suite gets here. This is for one
    // that does not. Both ways of read_failed count where error is chosen.
    if (read_failed && read_errno == 0) {
        // GCOVR_EXCL_BR_STOP
        // Nothing said why: EIO is the plain "the input failed".
        read_errno = EIO; // GCOVR_EXCL_LINE: as the condition, for a C library that does not set errno
    }

    // On a seekable stdin, hand back the read-ahead before answering: the next
    // reader of the file then starts where the numbers ended, and a failure
    // is reported instead of an answer. A seek to the stream's own position
    // does that on every C library; a pipe, a terminal or a socket cannot
    // seek (ESPIPE), and that is no failure. The Windows runtime leaves a
    // seek on a pipe or a console undefined, so there nothing is handed back.
#if defined(_WIN32)
    // GCOVR_EXCL_START: only the Windows build compiles this; the
    // windows-amd64 target's suite runs it, under wine.
    const bool given_back = !read_failed;
    // GCOVR_EXCL_STOP
#else
    const bool given_back = !read_failed && (std::fseek(stdin, 0, SEEK_CUR) == 0 || errno == ESPIPE);
#endif

    const char* failed = "read";
    int error = read_failed ? read_errno : errno;
    if (given_back) {
        // Unsigned arithmetic wraps by definition; signed overflow would be undefined.
        const std::uint32_t wrapped =
            2U * static_cast<std::uint32_t>(second) - static_cast<std::uint32_t>(first);
        const auto result = static_cast<std::int32_t>(wrapped);

        // endl flushes, so a failed write shows in the stream state right here,
        // or, where the C stream beneath flushed the line by itself (libc++'s
        // line-buffered stdout at a terminal), in that stream's error flag.
        // As for the read: whatever errno holds after it, the write put there.
        errno = 0;
        std::cout << result << std::endl;
        // GCOVR_EXCL_BR_START: a good stream over a C stream in error is
        // libc++'s alone (its line-buffered terminal); the libcxx target's
        // suite has it. The lines below count both ways out.
        if (std::cout && std::ferror(stdout) == 0) {
            // GCOVR_EXCL_BR_STOP
            return 0;
        }
        failed = "write";
        // Nothing said why: EIO is the plain "the output failed".
        // GCOVR_EXCL_BR_START: glibc sets errno whenever a write fails, and
        // so do the C libraries of every target: no suite gets here.
        error = errno != 0 ? errno : EIO;
        // GCOVR_EXCL_BR_STOP
    }

    // One write for the whole line, so runs sharing a stderr never interleave.
    const std::string diagnostic =
        std::string("a: ") + failed + " error: " + std::strerror(error) + '\n';
    std::cerr << diagnostic;
    return 1;
}
