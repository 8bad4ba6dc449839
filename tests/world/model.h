// SPDX-License-Identifier: MIT
// What the documented input rules say a run prints, where it leaves a
// seekable stdin, and whether it had to look past the last byte it was
// given: a model written out by hand, character by character, so that it
// is a second opinion on the program and not the library's own extraction
// again. The properties (tests/properties.cpp) and the generated rows
// (tests/world/) both judge the program by it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace model {

// The six characters that the classic locale counts as white space.
inline bool white(char c)
{
    switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
        return true;
    default:
        return false;
    }
}

inline bool digit(char c)
{
    return c >= '0' && c <= '9';
}

constexpr std::uint64_t max_magnitude = 2147483647U;
constexpr std::uint64_t min_magnitude = 2147483648U;

// One extraction from position at: skips white space, takes one sign and
// then every digit that follows. It returns whether the next extraction is
// read at all; value is left alone when the input ends before a field.
// A sign with no digit after it is taken, and the character that ends or
// fails a field is left for the next reader. past_end is set when the
// extraction had to look at the byte after the last one: a reader then
// reads again, and learns how the input ends.
inline bool extract(const std::string& in, std::size_t& at, std::int32_t& value, bool& past_end)
{
    while (at < in.size() && white(in[at])) {
        ++at;
    }
    if (at == in.size()) {
        past_end = true;
        return false;
    }
    const bool negative = in[at] == '-';
    if (negative || in[at] == '+') {
        ++at;
    }
    // Past 2^32 every magnitude is out of range alike; capping it there
    // keeps the sum from overflowing however many digits follow.
    constexpr std::uint64_t cap = std::uint64_t{1} << 32;
    std::uint64_t magnitude = 0;
    const std::size_t digits_from = at;
    while (at < in.size() && digit(in[at])) {
        magnitude = std::min(cap, magnitude * 10 + static_cast<std::uint64_t>(in[at] - '0'));
        ++at;
    }
    if (at == in.size()) {
        past_end = true;
    }
    if (at == digits_from) {
        value = 0;
        return false;
    }
    if (negative ? magnitude > min_magnitude : magnitude > max_magnitude) {
        value = negative ? INT32_MIN : INT32_MAX;
        return false;
    }
    const auto signed_magnitude = static_cast<std::int64_t>(magnitude);
    value = static_cast<std::int32_t>(negative ? -signed_magnitude : signed_magnitude);
    return true;
}

struct Outcome {
    std::string out;
    std::size_t offset = 0;
    bool past_end = false; // it read on after the last byte given
};

inline Outcome run(const std::string& in)
{
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::size_t at = 0;
    bool past_end = false;
    if (extract(in, at, first, past_end)) {
        extract(in, at, second, past_end);
    }
    const std::uint32_t wrapped = 2U * static_cast<std::uint32_t>(second) - static_cast<std::uint32_t>(first);
    return {std::to_string(static_cast<std::int32_t>(wrapped)) + "\n", at, past_end};
}

} // namespace model
