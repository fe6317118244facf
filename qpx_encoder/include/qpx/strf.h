// strf: a small "{}"-style formatter, so that message texts read in the code as they read on screen.
//
// Placeholders: "{}" (integers in decimal, strings, doubles as the shortest text that reads back),
// and "{:SPEC}" with SPEC = [0][width][.precision][X|x|f]: "{:02X}" two upper-case hex digits,
// "{:.1f}" one decimal. "{{" and "}}" stand for braces. Missing arguments leave the placeholder empty;
// surplus arguments are ignored.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qpx {

struct StrfArg {
    enum class Kind { Signed, Unsigned, Double, Text } kind;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    std::string_view s;

    template <std::signed_integral T>
    StrfArg(T v) : kind(Kind::Signed), i(v) {}
    template <std::unsigned_integral T>
    StrfArg(T v) : kind(Kind::Unsigned), u(v) {}
    StrfArg(bool) = delete;
    StrfArg(char) = delete;
    StrfArg(double v) : kind(Kind::Double), d(v) {}
    StrfArg(float v) : kind(Kind::Double), d(v) {}
    StrfArg(std::string_view v) : kind(Kind::Text), s(v) {}
    StrfArg(const std::string& v) : kind(Kind::Text), s(v) {}
    StrfArg(const char* v) : kind(Kind::Text), s(v) {}
};

std::string strf_list(std::string_view pattern, std::initializer_list<StrfArg> args);

template <class... Args>
std::string strf(std::string_view pattern, const Args&... args) {
    return strf_list(pattern, {StrfArg(args)...});
}

// The shortest decimal digits that read back to the same finite double:
// |v| = d[0].d[1]d[2]... x 10^exponent, digits without leading or trailing zeros ("0" for zero).
struct ShortestDecimal {
    std::string digits;
    int exponent = 0;
    bool negative = false;
};
ShortestDecimal shortest_decimal(double v);

}  // namespace qpx
