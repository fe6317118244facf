// The "{}" formatter behind qpx::strf.
#include "qpx/strf.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qpx {
namespace {

// Builds text from a pattern with {} placeholders and splits a double into its shortest decimal
// digits and exponent. strf_list walks the pattern once, has parse_spec read what follows a
// placeholder's colon, and gives the resulting Spec with the next argument to render. Arguments
// are used strictly in list order, and no state outlives a call.
struct Spec {
    bool zero_pad = false;
    int width = 0;
    int precision = -1;
    char type = 0;  // 0, 'X', 'x', 'f'
};

// Reads an optional 0 flag, width, precision and type letter, in that order: "08.3f" gives
// zero_pad, width 8, precision 3 and type 'f'. Characters after the type letter are ignored.
Spec parse_spec(std::string_view s) {
    Spec spec;
    size_t i = 0;
    if (i < s.size() && s[i] == '0') {
        spec.zero_pad = true;
        ++i;
    }
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') spec.width = spec.width * 10 + (s[i++] - '0');
    if (i < s.size() && s[i] == '.') {
        ++i;
        spec.precision = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') spec.precision = spec.precision * 10 + (s[i++] - '0');
    }
    if (i < s.size()) spec.type = s[i];
    return spec;
}

std::string shortest_double(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string render(const StrfArg& a, const Spec& spec) {
    std::string body;
    switch (a.kind) {
        case StrfArg::Kind::Text:
            body = std::string(a.s);
            break;
        case StrfArg::Kind::Double:
            // A precision alone also selects fixed notation, so ".1" and ".1f" print the same.
            if (spec.type == 'f' || spec.precision >= 0) {
                char buf[512];
                std::snprintf(buf, sizeof buf, "%.*f", spec.precision < 0 ? 6 : spec.precision, a.d);
                body = buf;
            } else {
                body = shortest_double(a.d);
            }
            break;
        case StrfArg::Kind::Signed:
        case StrfArg::Kind::Unsigned: {
            const bool neg = a.kind == StrfArg::Kind::Signed && a.i < 0;
            // Negating in unsigned arithmetic keeps the most negative int64 well defined: its
            // magnitude is 2^63, which int64 cannot hold.
            uint64_t mag = a.kind == StrfArg::Kind::Unsigned ? a.u
                           : neg ? uint64_t(0) - uint64_t(a.i)
                                 : uint64_t(a.i);
            char buf[32];
            const int base = (spec.type == 'X' || spec.type == 'x') ? 16 : 10;
            auto r = std::to_chars(buf, buf + sizeof buf, mag, base);
            std::string digits(buf, r.ptr);
            if (spec.type == 'X')
                for (char& c : digits) c = char(std::toupper(static_cast<unsigned char>(c)));
            // The sign counts towards the width and goes before the zeros: -5 with "04" gets two
            // zeros and becomes "-005".
            if (spec.zero_pad && int(digits.size()) + (neg ? 1 : 0) < spec.width)
                digits.insert(0, size_t(spec.width - int(digits.size()) - (neg ? 1 : 0)), '0');
            body = neg ? "-" + digits : digits;
            break;
        }
    }
    // Zero padding applies to integers only, so 1.5 with "06.2f" comes out as two spaces and
    // "1.50".
    if (int(body.size()) < spec.width) body.insert(0, size_t(spec.width - int(body.size())), ' ');
    return body;
}

}  // namespace

std::string strf_list(std::string_view pattern, std::initializer_list<StrfArg> args) {
    std::string out;
    out.reserve(pattern.size() + 16 * args.size());
    auto next = args.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == '{') {
            out.push_back('{');
            ++i;
        } else if (c == '}' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
            out.push_back('}');
            ++i;
        } else if (c == '{') {
            const size_t close = pattern.find('}', i);
            if (close == std::string_view::npos) {
                // An unclosed brace is copied literally with the rest of the pattern.
                out.append(pattern.substr(i));
                break;
            }
            std::string_view inner = pattern.substr(i + 1, close - i - 1);
            Spec spec = (!inner.empty() && inner[0] == ':') ? parse_spec(inner.substr(1)) : Spec{};
            // A placeholder left without an argument prints nothing; surplus arguments are
            // ignored.
            if (next != args.end()) out += render(*next++, spec);
            i = close;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The digits carry an implied point after the first: 1234.5 is written as "1.2345e+03" and gives
// digits "12345", exponent 3.
ShortestDecimal shortest_decimal(double v) {
    ShortestDecimal d;
    // signbit also reports negative zero, which a comparison with 0 would miss.
    d.negative = std::signbit(v);
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    std::string_view s(buf, size_t(r.ptr - buf));  // "d.ddde[+-]xx"
    const size_t e = s.find('e');
    for (char c : s.substr(0, e))
        if (c != '.') d.digits.push_back(c);
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    d.exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
    if (d.digits == "0") d.exponent = 0;
    return d;
}

}  // namespace qpx
