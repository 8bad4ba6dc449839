// SPDX-License-Identifier: MIT
// What the fault injector (tests/inject_error.cpp) tells the runner's
// listener (tests/runner/listener.cpp) when it hands over its filter's
// listener: the calls that the filter sends to the listener although they
// are allowed, each with the tests it must pass, and the fault, if the
// listener is to make it. The listener lets such a call through, or fails
// it, and names any other call it gets as one the filter stopped. So the
// listener sees every call of these kinds, made or failed, and counts
// them. One line a rule, numbers in decimal:
//
//     let CALL PATH_ARG PATH [ARG OP A B]...
//     fail CALL ERROR NTH SHORT [ARG OP A B]...
//
// A call passes a rule when every comparison (libseccomp's scmp_arg_cmp:
// argument, operator, operands) holds; a `let` rule with a PATH_ARG of 0
// or more also wants the string at that argument to be PATH ("-" when
// there is none). A call that passes a `fail` rule is its fault's: the
// NTH of them (every one, for 0) fails with ERROR, the rest go through.
// With SHORT 1, the fault's first call, a write, is cut short instead:
// the listener writes the first half of its bytes itself and answers that
// count; the second fails with ERROR, or goes through where it is 0.
#pragma once

#include <seccomp.h>

#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace handover {

struct Rule {
    enum class Kind { Let, Fail };
    Kind kind = Kind::Let;
    int call = 0;
    std::vector<scmp_arg_cmp> compares;
    int path_arg = -1; // for Let
    std::string path;  // for Let, where path_arg is 0 or more
    int error = 0;      // for Fail
    long nth = 0;       // for Fail: 0 for every call
    bool shorten = false; // for Fail: the first call cut short, the second failed with error
};

inline std::string encode(const std::vector<Rule>& rules)
{
    std::ostringstream text;
    for (const Rule& rule : rules) {
        if (rule.kind == Rule::Kind::Let) {
            text << "let " << rule.call << ' ' << rule.path_arg << ' ' << (rule.path.empty() ? "-" : rule.path);
        } else {
            text << "fail " << rule.call << ' ' << rule.error << ' ' << rule.nth << ' ' << (rule.shorten ? 1 : 0);
        }
        for (const scmp_arg_cmp& compare : rule.compares) {
            text << ' ' << compare.arg << ' ' << static_cast<int>(compare.op) << ' ' << compare.datum_a << ' '
                 << compare.datum_b;
        }
        text << '\n';
    }
    return text.str();
}

// The rules of the text; false where a line is not one.
inline bool decode(const std::string& text, std::vector<Rule>& rules)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind;
        Rule rule;
        words >> kind >> rule.call;
        if (kind == "let") {
            words >> rule.path_arg >> rule.path;
            if (rule.path == "-") {
                rule.path.clear();
            }
        } else if (kind == "fail") {
            rule.kind = Rule::Kind::Fail;
            int shorten = 0;
            words >> rule.error >> rule.nth >> shorten;
            rule.shorten = shorten != 0;
        } else {
            return false;
        }
        if (!words) {
            return false;
        }
        for (scmp_arg_cmp compare{}; words >> compare.arg;) {
            int op = 0;
            if (!(words >> op >> compare.datum_a >> compare.datum_b)) {
                return false;
            }
            compare.op = static_cast<scmp_compare>(op);
            rule.compares.push_back(compare);
        }
        if (!words.eof()) {
            return false; // a word that is no number
        }
        rules.push_back(rule);
    }
    return true;
}

// Whether the comparison holds for these arguments, as the filter tests it.
inline bool holds(const scmp_arg_cmp& compare, const seccomp_data& call)
{
    if (compare.arg >= std::size(call.args)) {
        return false;
    }
    const std::uint64_t value = call.args[compare.arg];
    switch (compare.op) {
    case SCMP_CMP_NE:
        return value != compare.datum_a;
    case SCMP_CMP_LT:
        return value < compare.datum_a;
    case SCMP_CMP_LE:
        return value <= compare.datum_a;
    case SCMP_CMP_EQ:
        return value == compare.datum_a;
    case SCMP_CMP_GE:
        return value >= compare.datum_a;
    case SCMP_CMP_GT:
        return value > compare.datum_a;
    case SCMP_CMP_MASKED_EQ:
        return (value & compare.datum_a) == compare.datum_b;
    default:
        return false;
    }
}

// Whether a call passes the rule's comparisons; the path is the listener's to read.
inline bool passes(const Rule& rule, const seccomp_data& call)
{
    if (rule.call != call.nr) {
        return false;
    }
    for (const scmp_arg_cmp& compare : rule.compares) {
        if (!holds(compare, call)) {
            return false;
        }
    }
    return true;
}

} // namespace handover
