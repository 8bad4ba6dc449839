// a: read two 32-bit integers from standard input and print twice the
// second minus the first, wrapped to 32 bits.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>

int main()
{
    // Zero is what an operand holds when the input never supplies it.
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::cin >> first >> second;

    // Unsigned arithmetic wraps by definition; signed overflow would be undefined.
    const std::uint32_t wrapped =
        2U * static_cast<std::uint32_t>(second) - static_cast<std::uint32_t>(first);
    const auto result = static_cast<std::int32_t>(wrapped);

    // endl flushes, so a failed write shows in the stream state right here.
    std::cout << result << std::endl;
    if (!std::cout) {
        std::cerr << "a: write error: " << std::strerror(errno) << '\n';
        return 1;
    }
    return 0;
}
