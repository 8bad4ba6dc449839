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
    const bool read_failed = std::ferror(stdin) != 0 || std::cin.bad();
    if (read_failed && read_errno == 0) {
        // Nothing said why: EIO is the plain "the input failed".
        read_errno = EIO;
    }

    // On a seekable stdin, hand back the read-ahead before answering: the next
    // reader of the file then starts where the numbers ended, and a failure
    // is reported instead of an answer. A seek to the stream's own position
    // does that on every C library; a pipe, a terminal or a socket cannot
    // seek (ESPIPE), and that is no failure. The Windows runtime leaves a
    // seek on a pipe or a console undefined, so there nothing is handed back.
#if defined(_WIN32)
    const bool given_back = !read_failed;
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
        if (std::cout && std::ferror(stdout) == 0) {
            return 0;
        }
        failed = "write";
        // Nothing said why: EIO is the plain "the output failed".
        error = errno != 0 ? errno : EIO;
    }

    // One write for the whole line, so runs sharing a stderr never interleave.
    const std::string diagnostic =
        std::string("a: ") + failed + " error: " + std::strerror(error) + '\n';
    std::cerr << diagnostic;
    return 1;
}
