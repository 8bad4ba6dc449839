// SPDX-License-Identifier: MIT
// Property tests: inputs built by generators from the pieces that matter to
// a reader of numbers, each run once through the program and compared with
// a model of the documented input rules, written by hand
// (tests/world/model.h), never the library's own extraction again.
#include "platform.h"
#include "process.h"
#include "rows/check.h"
#include "world/model.h"

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Worked examples, from the rows and the user documentation: the model is
// checked on its own before it judges the program.
TEST(Model, AgreesWithTheWorkedExamples)
{
    struct Example {
        std::string in;
        std::string out;
        std::size_t offset;
        bool past_end; // whether a reader reads again after the last byte
    };
    const std::vector<Example> examples = {
        {"3 5", "7\n", 3, true},
        {"3 5 tail", "7\n", 3, false},
        {" \t\r\n\v\f3 \t\r\n\v\f5", "7\n", 14, true},
        {"", "0\n", 0, true},
        {"5", "-5\n", 1, true},
        {"5  ", "-5\n", 3, true},
        {"  x", "0\n", 2, false},
        {"- 5", "0\n", 1, false},
        {"--5 3", "0\n", 1, false},
        {"3 + 5", "-3\n", 3, false},
        {"7 +", "-7\n", 3, true},
        {"3-5", "-13\n", 3, true},
        {"007 010", "13\n", 7, true},
        {"0x10 7", "0\n", 1, false},
        {"1,000 3", "-1\n", 1, false},
        {"-0 -0", "0\n", 5, true},
        {"2147483648 tail", "-2147483647\n", 10, false},
        {"-2147483649 5", "-2147483648\n", 11, false},
        {"-2147483648 0", "-2147483648\n", 13, true},
        {"4294967299 1", "-2147483647\n", 10, false},
        {"99999999999999999999 1", "-2147483647\n", 20, false},
        {"-99999999999999999999 1", "-2147483648\n", 21, false},
        {"0 2147483647", "-2\n", 12, true},
        {"1 1073741824", "2147483647\n", 12, true},
        {"-2147483648 1073741824", "0\n", 22, true},
        {std::string(4094, ' ') + "1234 5 tail", "-1224\n", 4100, false},
    };
    for (const Example& e : examples) {
        const model::Outcome m = model::run(e.in);
        EXPECT_EQ(m.out, e.out) << "input \"" << e.in << "\"";
        EXPECT_EQ(m.offset, e.offset) << "input \"" << e.in << "\"";
        EXPECT_EQ(m.past_end, e.past_end) << "input \"" << e.in << "\"";
    }
}

// A piece of generated input: count copies of text. Long runs show as a
// count, so a counterexample stays readable.
struct Piece {
    std::string text;
    std::size_t count = 1;
};

std::string escaped(const std::string& text)
{
    static const char* const hex = "0123456789abcdef";
    std::string result;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\t':
            result += "\\t";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\v':
            result += "\\v";
            break;
        case '\f':
            result += "\\f";
            break;
        case '\r':
            result += "\\r";
            break;
        case '"':
        case '\\':
            result += '\\';
            result += c;
            break;
        default:
            if (byte < 0x20 || byte >= 0x7f) {
                result += "\\x";
                result += hex[byte >> 4U];
                result += hex[byte & 0xfU];
            } else {
                result += c;
            }
        }
    }
    return result;
}

// Found by RapidCheck through argument-dependent lookup.
void showValue(const Piece& piece, std::ostream& os)
{
    os << '"' << escaped(piece.text) << '"';
    if (piece.count != 1) {
        os << " x " << piece.count;
    }
}

// The text escaped, with each run of more than 8 of one character as a count.
std::string shown(const std::string& text)
{
    std::string result = "\"";
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = at;
        while (end < text.size() && text[end] == text[at]) {
            ++end;
        }
        const std::size_t n = end - at;
        if (n > 8) {
            result += "\" " + std::to_string(n) + " x \"" + escaped(text.substr(at, 1)) + "\" \"";
            at = end;
        } else {
            result += escaped(text.substr(at, 1));
            ++at;
        }
    }
    return result + "\"";
}

std::string joined(const std::vector<Piece>& pieces)
{
    std::string text;
    for (const Piece& piece : pieces) {
        for (std::size_t i = 0; i < piece.count; ++i) {
            text += piece.text;
        }
    }
    return text;
}

// Decimal digits of high * 2^32 + low, without a type wider than 64 bits.
std::string decimal(std::uint64_t high, std::uint64_t low)
{
    std::string digits;
    do {
        const std::uint64_t rest = (high % 10) << 32U | low;
        high /= 10;
        low = rest / 10;
        digits.insert(digits.begin(), static_cast<char>('0' + rest % 10));
    } while (high != 0 || low != 0);
    return digits;
}

// A number in [min, max), any of them from the first case on: inRange alone
// keeps to the low end of its range while the size of a case is small.
template <typename T>
rc::Gen<T> uniform(T min, T max)
{
    return rc::gen::resize(100, rc::gen::inRange(min, max));
}

// Choices that shrink towards the first one, the simplest: RapidCheck's own
// element and oneOf keep the choice they made while a counterexample shrinks.
template <typename T>
rc::Gen<T> first_simplest(std::vector<T> choices)
{
    const std::size_t n = choices.size();
    return rc::gen::map(uniform<std::size_t>(0, n), [choices = std::move(choices)](std::size_t i) { return choices[i]; });
}

// Each value as often as its weight says, the first ones simplest.
template <typename T>
rc::Gen<T> weighted_first_simplest(const std::vector<std::pair<std::size_t, T>>& weighted)
{
    std::vector<T> choices;
    for (const auto& [weight, value] : weighted) {
        choices.insert(choices.end(), weight, value);
    }
    return first_simplest(std::move(choices));
}

// One of these generators, as often as its weight says, the first ones simplest.
template <typename T>
rc::Gen<T> one_of(const std::vector<std::pair<std::size_t, rc::Gen<T>>>& weighted)
{
    auto gens = std::make_shared<std::vector<rc::Gen<T>>>();
    for (const auto& [weight, gen] : weighted) {
        gens->insert(gens->end(), weight, gen);
    }
    return rc::gen::mapcat(uniform<std::size_t>(0, gens->size()), [gens](std::size_t i) { return (*gens)[i]; });
}

rc::Gen<char> white_space_char()
{
    return first_simplest<char>({' ', '\t', '\n', '\v', '\f', '\r'});
}

// The digits of a magnitude, from the classes where a parser goes wrong.
rc::Gen<std::string> magnitudes()
{
    // At and next to both limits: 2^31 - 1 and 2^31, for either sign.
    const auto near_limits = rc::gen::map(uniform(-3, 4), [](int d) {
        return std::to_string(static_cast<std::int64_t>(2147483647) + d);
    });
    // Next to multiples of 2^32: small ones, and 2^64 and some of its own
    // multiples, where a sum kept in 32 or 64 bits wraps round to a small number.
    const auto near_multiples = rc::gen::apply(
        [](std::uint64_t k, int d) {
            const std::uint64_t high = d < 0 ? k - 1 : k;
            const std::uint64_t low = d < 0 ? (std::uint64_t{1} << 32) - static_cast<std::uint64_t>(-d)
                                            : static_cast<std::uint64_t>(d);
            return decimal(high, low);
        },
        first_simplest<std::uint64_t>({1, 2, 3, 5, 0xffffffffU, std::uint64_t{1} << 32, (std::uint64_t{1} << 32) + 1,
                                       std::uint64_t{2} << 32, std::uint64_t{5} << 32}),
        uniform(-2, 3));
    // Around 9 to 11 digits, where 32 bits overflow, and 19 to 21, where 64 do.
    const auto many_digits = rc::gen::mapcat(first_simplest<std::size_t>({9, 10, 11, 19, 20, 21}), [](std::size_t n) {
        return rc::gen::apply(
            [](char lead, const std::string& rest) { return lead + rest; }, rc::gen::inRange('1', static_cast<char>('9' + 1)),
            rc::gen::container<std::string>(n - 1, rc::gen::inRange('0', static_cast<char>('9' + 1))));
    });
    const auto small = rc::gen::map(rc::gen::inRange(0, 1000), [](int v) { return std::to_string(v); });
    return one_of<std::string>({
        {3, small},
        {1, rc::gen::just(std::string())}, // a sign alone, or nothing
        {3, near_limits},
        {3, near_multiples},
        {3, many_digits},
    });
}

// How many leading zeros a number is written with: none, a few, dozens, and
// past the lengths where a reader with a buffer of its own runs out.
rc::Gen<std::size_t> leading_zeros()
{
    return weighted_first_simplest<std::size_t>(
        {{12, 0}, {4, 1}, {2, 2}, {2, 12}, {2, 24}, {2, 36}, {1, 63}, {1, 64}, {1, 100}, {1, 200}});
}

// A number as it may be written: no sign, one, two, then leading zeros,
// from none to hundreds.
rc::Gen<Piece> numbers()
{
    return rc::gen::apply(
        [](const std::string& sign, std::size_t zeros, const std::string& digits) {
            return Piece{sign + std::string(zeros, '0') + digits};
        },
        weighted_first_simplest<std::string>(
            {{6, ""}, {3, "-"}, {3, "+"}, {1, "--"}, {1, "++"}, {1, "+-"}, {1, "-+"}}),
        leading_zeros(), magnitudes());
}

// A run of one white space character, or a few mixed. Some runs end just
// before, at or just after a multiple of 4096 bytes, the size of a C
// library's buffer and of a page, or of 64 KiB, a pipe's capacity and the
// page size of some machines; a number after one straddles the boundary.
rc::Gen<Piece> blanks()
{
    const auto around_a_boundary = rc::gen::apply(
        [](std::size_t boundary, std::size_t before) { return boundary - before; },
        first_simplest<std::size_t>({4096, 8192, 65536}), uniform<std::size_t>(0, 14));
    const auto one_kind = rc::gen::apply([](char c, std::size_t n) { return Piece{std::string(1, c), n}; },
                                         white_space_char(),
                                         one_of<std::size_t>({
                                             {4, rc::gen::inRange<std::size_t>(1, 4)},
                                             {1, around_a_boundary},
                                         }));
    const auto mixed = rc::gen::map(rc::gen::container<std::string>(white_space_char()),
                                    [](std::string text) { return Piece{std::move(text)}; });
    return one_of<Piece>({{1, one_kind}, {1, mixed}});
}

// Characters that can neither continue a number nor separate one: letters,
// the marks of other number forms, NUL, Ctrl-Z, DEL and bytes past ASCII.
rc::Gen<Piece> junk()
{
    std::vector<std::string> marks = {"x", "a", "Z", "e", "E", ".", ",", "_", "#", "/", ":", std::string(1, '\0'),
                                      "\x1a", "\x7f", "\xa0", "\xff", "\x85"};
    marks.erase(std::remove_if(marks.begin(), marks.end(),
                               [](const std::string& mark) { return platform::ends_input(mark[0]); }),
                marks.end());
    return rc::gen::map(first_simplest(std::move(marks)), [](std::string text) { return Piece{std::move(text)}; });
}

rc::Gen<Piece> any_piece()
{
    return one_of<Piece>({{3, numbers()}, {3, blanks()}, {2, junk()}});
}

// 10 to the power of k.
std::int64_t power_of_ten(int k)
{
    std::int64_t power = 1;
    for (int i = 0; i < k; ++i) {
        power *= 10;
    }
    return power;
}

// A value as it may be written: its sign (a plus or not, for one that is
// not negative), leading zeros, its digits.
rc::Gen<std::string> written(std::int64_t value)
{
    return rc::gen::apply(
        [value](bool plus, std::size_t zeros) {
            const std::string digits = std::to_string(value < 0 ? -value : value);
            return std::string(value < 0 ? "-" : plus ? "+" : "") + std::string(zeros, '0') + digits;
        },
        rc::gen::arbitrary<bool>(), leading_zeros());
}

// Runs the program once on this input, on a pipe or as a regular file,
// under the system-call filter where it can, as the rows do (or with a
// note that says why not), and compares all it did with the model.
void check(const std::string& in, bool as_file)
{
    const model::Outcome expected = model::run(in);
    proc::Options options;
    options.in = as_file ? proc::Stdin::file(in) : proc::Stdin::bytes(in);
    options.timeout_seconds = 60;
    const proc::Result r = rows::run_watched(options).result;
    RC_TAG(as_file ? "file" : "pipe");
    RC_LOG() << "stdin, " << (as_file ? "a file" : "a pipe") << " of " << in.size() << " bytes: " << shown(in)
             << "\nmodel: " << escaped(expected.out) << ", offset " << expected.offset << "\n";
    // What the run did, beside what the model says, so that the report
    // tells a run that never started (status 1, nothing written, as a
    // launcher that failed leaves it) from a wrong answer.
    RC_LOG() << "run: status " << (r.status ? std::to_string(*r.status) : "none") << ", signal " << r.signal
             << (r.timed_out ? ", timed out" : "") << ", stdout \"" << escaped(r.out) << "\", stderr \""
             << escaped(r.err) << "\", offset " << (r.offset ? std::to_string(*r.offset) : "none") << "\n";
    if (!r.forbidden_call.empty()) {
        RC_LOG() << "stopped by the system-call filter at " << r.forbidden_call << "\n";
    }
    RC_ASSERT(r.forbidden_call.empty());
    RC_ASSERT(!r.timed_out);
    RC_ASSERT(r.signal == 0);
    RC_ASSERT(r.out == platform::text(expected.out));
    RC_ASSERT(r.err == std::string());
    RC_ASSERT(r.status == 0);
    if (as_file && platform::no_offset() == nullptr) {
        RC_ASSERT(r.offset == static_cast<long long>(expected.offset));
    }
}

// Two numbers in any of their forms, apart or run together, and what follows.
std::vector<Piece> two_numbers()
{
    const Piece first = *numbers();
    const Piece between = *one_of<Piece>({
        {4, rc::gen::map(white_space_char(), [](char c) { return Piece{std::string(1, c)}; })},
        {1, rc::gen::just(Piece{""})},
        {1, junk()},
    });
    const Piece second = *numbers();
    const Piece after = *one_of<Piece>({{2, rc::gen::just(Piece{""})}, {1, junk()}, {1, blanks()}});
    return {first, between, second, after};
}

RC_GTEST_PROP(Properties, NumbersReadAsTheModelSays, ())
{
    check(joined(two_numbers()), *rc::gen::arbitrary<bool>());
}

// The same after white space that stops just short of a multiple of 4096
// bytes or of 64 KiB, so that a buffer of the C library ends in a sign, in
// the zeros or digits of a number, or right after one.
RC_GTEST_PROP(Properties, NumbersAcrossABufferBoundaryReadAsTheModelSays, ())
{
    const bool as_file = *rc::gen::arbitrary<bool>();
    const auto boundary = *first_simplest<std::size_t>({4096, 8192, 65536});
    const auto before = *one_of<std::size_t>({{1, first_simplest<std::size_t>({1, 2, 3})}, {1, uniform<std::size_t>(0, 40)}});
    std::vector<Piece> pieces = {Piece{std::string(1, *white_space_char()), boundary - before}};
    const std::vector<Piece> rest = two_numbers();
    pieces.insert(pieces.end(), rest.begin(), rest.end());
    check(joined(pieces), as_file);
}

// An answer of each digit count, at a power of ten and next to it, of
// either sign: 1, 9, 10, 11, 99, 100, ... 1000000001 and their negatives.
// The second number is any, the first the one that makes that answer.
RC_GTEST_PROP(Properties, AnswersOfEveryLengthReadAsTheModelSays, ())
{
    const bool as_file = *rc::gen::arbitrary<bool>();
    const std::int64_t magnitude = power_of_ten(*uniform(0, 10)) + *uniform(-1, 2);
    const std::int64_t answer = *rc::gen::arbitrary<bool>() ? -magnitude : magnitude;
    const auto second = *uniform<std::int64_t>(INT32_MIN, std::int64_t{INT32_MAX} + 1);
    // Twice the second less the answer, wrapped to 32 bits as the answer is.
    const auto wrapped = static_cast<std::uint32_t>(static_cast<std::uint64_t>(2 * second - answer));
    const auto first = static_cast<std::int32_t>(wrapped);
    const std::string in = *written(first) + *white_space_char() + *written(second);
    RC_ASSERT(model::run(in).out == std::to_string(answer) + "\n");
    check(in, as_file);
}

// Any sequence of numbers, white space and junk: junk before, between, inside
// and after numbers, and long runs of white space across buffer boundaries.
RC_GTEST_PROP(Properties, AnyLayoutReadsAsTheModelSays, ())
{
    const auto pieces = *rc::gen::container<std::vector<Piece>>(any_piece());
    check(joined(pieces), *rc::gen::arbitrary<bool>());
}

// An input that ends at any point: in a sign, in a number, in white space.
RC_GTEST_PROP(Properties, InputEndingAnywhereReadsAsTheModelSays, ())
{
    // Picked first, so that the pieces differ from those of the property above.
    const bool as_file = *rc::gen::arbitrary<bool>();
    const auto pieces = *rc::gen::container<std::vector<Piece>>(any_piece());
    const std::string whole = joined(pieces);
    const auto end = *uniform<std::size_t>(0, whole.size() + 1);
    check(whole.substr(0, end), as_file);
}

} // namespace

// How many cases each property tries, unless RC_PARAMS says: a budget by
// the cost of one run, so that the properties stay quick under any launcher.
// And the seed: a fixed one, so that every run, in CI or not, tries the
// same cases and a catch is never luck; A_PROPERTY_SEED=random draws a new
// one instead (a second ctest run does, beside the first), and a seed in
// RC_PARAMS wins over both. The seed is printed, to replay a run.
int main(int argc, char** argv)
{
    constexpr std::uint64_t fixed_seed = 20261221;
    const char* given = std::getenv("RC_PARAMS");
    const char* choice = std::getenv("A_PROPERTY_SEED");
    const bool random = choice != nullptr && std::string(choice) == "random";
    const std::uint64_t seed = random ? (std::uint64_t{std::random_device()()} << 32U) | std::random_device()()
                                      : fixed_seed;
    // A later key wins, so what the caller gave overrides the budget and the seed.
    const std::string params = "max_success=" + std::to_string(platform::cases()) + " seed=" + std::to_string(seed) +
                               (given != nullptr ? std::string(" ") + given : std::string());
    std::printf("a_properties: RC_PARAMS=\"%s\" replays this run\n", params.c_str());
    static_cast<void>(std::fflush(stdout));
    setenv("RC_PARAMS", params.c_str(), 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
