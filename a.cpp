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
    std::cin >> first >> second;
    // The stream state reads the same for a failed read as for the end of the
    // input; the C stream beneath the synchronised std::cin tells them apart.
    const int read_errno = errno;
    const bool read_failed = std::ferror(stdin) != 0;

    // On a seekable stdin, hand back the read-ahead before answering: the next
    // reader of the file then starts where the numbers ended, and a failure
    // is reported instead of an answer. Pipes and terminals pass. POSIX
    // defines fflush on a seekable input; cppcheck goes by ISO C alone.
    // cppcheck-suppress fflushOnInputStream
    const bool given_back = !read_failed && std::fflush(stdin) == 0;

    const char* failed = "read";
    int error = read_failed ? read_errno : errno;
    if (given_back) {
        // Unsigned arithmetic wraps by definition; signed overflow would be undefined.
        const std::uint32_t wrapped =
            2U * static_cast<std::uint32_t>(second) - static_cast<std::uint32_t>(first);
        const auto result = static_cast<std::int32_t>(wrapped);

        // endl flushes, so a failed write shows in the stream state right here.
        std::cout << result << std::endl;
        if (std::cout) {
            return 0;
        }
        failed = "write";
        error = errno;
    }

    // One write for the whole line, so runs sharing a stderr never interleave.
    const std::string diagnostic =
        std::string("a: ") + failed + " error: " + std::strerror(error) + '\n';
    std::cerr << diagnostic;
    return 1;
}
