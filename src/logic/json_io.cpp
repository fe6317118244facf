// Strict JSON reading on the library's event parser, and our own pretty writer.
#include "logic/json_io.h"

#include <cmath>
#include <vector>

#include "common/utf8.h"
#include "qpx/strf.h"

namespace qpx::app {
namespace {

using json = nlohmann::json;

// Builds the document while enforcing the rules the library does not: unique keys and a depth cap.
class StrictBuilder {
public:
    explicit StrictBuilder(size_t max_depth) : max_depth_(max_depth) {}

    // A scalar's event handler hands its value to put and returns true, which tells the parser to
    // go on. A false from any handler ends the parse at once.
    bool null() { return put(json(nullptr)); }
    bool boolean(bool v) { return put(json(v)); }
    bool number_integer(json::number_integer_t v) { return put(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
    // The second argument is the number as the text spelled it. It is dropped, so digits beyond a
    // double's precision are lost.
    bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
    bool string(json::string_t& v) { return put(json(std::move(v))); }
    bool binary(json::binary_t&) { return fail("binary values are not JSON"); }

    // The size argument is ignored: JSON text does not announce how many members a container has.
    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // Runs before the event of the member's value, with the owning object on top of the stack. The
    // test sees every earlier member because place puts each value, even a container still being
    // filled, into its parent at once. For the same reason a nested object may overwrite
    // pending_key_: the outer member has already used it.
    bool key(json::string_t& k) {
        json& obj = *stack_.back();
        if (obj.contains(k)) return fail(strf("duplicate key `{}`", k));
        pending_key_ = std::move(k);
        return true;
    }

    // The parser reports its own failures here, syntax errors as well as numbers too large for a
    // double. The first reason recorded is the one kept.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        if (error_.empty()) error_ = ex.what();
        return false;
    }

    const std::string& error() const { return error_; }
    // Moves the document out, so it can be called once, after a parse that succeeded.
    json take() { return std::move(root_); }

private:
    bool fail(std::string why) {
        if (error_.empty()) error_ = std::move(why);
        return false;
    }

    // Places a value at the current position and returns where it now lives.
    json* place(json v) {
        // With no container open, the value is the document itself.
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        // key has refused duplicates, so this always creates a new member and never overwrites
        // one.
        json& slot = parent[pending_key_];
        slot = std::move(v);
        return &slot;
    }

    bool put(json v) {
        place(std::move(v));
        return true;
    }

    bool open(json container) {
        // The stack holds the containers open around the new one. With max_depth 2, "[[1]]"
        // passes, since its second bracket finds one open, and a third bracket finds two and
        // fails. A scalar opens nothing and is not counted.
        if (stack_.size() >= max_depth_) return fail(strf("nesting deeper than {} levels", max_depth_));
        stack_.push_back(place(std::move(container)));
        return true;
    }

    bool close() {
        // The parser pairs each end with its start, so the stack is not empty here.
        stack_.pop_back();
        return true;
    }

    size_t max_depth_;
    json root_;
    // The open containers, outermost first, as pointers into root_. They stay valid because only
    // the innermost one grows: an array that reallocates moves its finished elements, and none of
    // those is on the stack.
    std::vector<json*> stack_;
    std::string pending_key_;
    std::string error_;
};

void write_string(std::string& out, std::string_view raw) {
    // Repaired before escaping, so the loop can copy bytes of 0x80 and up unchanged and the output
    // is still valid UTF-8.
    const std::string text = utf8_lossy(raw);
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : text) {
        // Unsigned, since a plain char may be negative for bytes from 0x80 up, which would then
        // pass the test for control characters below.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 15]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

// Shortest digits that read back to the same double; plain decimal for 1e-5 <= |v| < 1e16 (a whole
// number keeps ".0"), exponent form outside that range.
void write_real(std::string& out, double v) {
    // JSON has no spelling for infinities or NaN.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    const ShortestDecimal d = shortest_decimal(v);
    if (d.negative) out.push_back('-');
    const int n = static_cast<int>(d.digits.size());
    const int e = d.exponent;  // value = d0.d1d2... x 10^e
    if (d.digits == "0") {
        out += "0.0";
    } else if (e >= -5 && e < 16) {
        if (e >= 0) {
            // All digits lie before the point, and zeros fill up to it: 1500 has digits "15" and e
            // = 3, so two zeros follow and the result is "1500.0".
            if (n <= e + 1) {
                out += d.digits;
                out.append(static_cast<size_t>(e + 1 - n), '0');
                out += ".0";
            } else {
                // The point falls inside the digits: 12.5 has "125" and e = 1, so two digits go
                // before it and "5" after.
                out.append(d.digits, 0, static_cast<size_t>(e + 1));
                out.push_back('.');
                out.append(d.digits, static_cast<size_t>(e + 1));
            }
        } else {
            out += "0.";
            // Zeros between the point and the first digit: 0.00025 has "25" and e = -4, which
            // takes three.
            out.append(static_cast<size_t>(-e - 1), '0');
            out += d.digits;
        }
    } else {
        // One digit before the point, and no point when it is the only digit: 1e16 gives "1e16",
        // 1.5e-7 gives "1.5e-7".
        out.push_back(d.digits[0]);
        if (n > 1) {
            out.push_back('.');
            out.append(d.digits, 1);
        }
        out += strf("e{}", e);
    }
}

// Appends v where the caller has already written the indent or the key, so it starts no line
// itself. depth is the level of the line v begins on: members go one level deeper, and the closing
// bracket returns to depth. It calls itself once per nested level, without a cap.
void write_value(std::string& out, const nlohmann::ordered_json& v, int depth) {
    const auto indent = [&](int level) {
        out.push_back('\n');
        out.append(static_cast<size_t>(level) * 2, ' ');
    };
    switch (v.type()) {
        case nlohmann::json::value_t::object: {
            if (v.empty()) {
                out += "{}";
                return;
            }
            out.push_back('{');
            bool first = true;
            // ordered_json iterates in insertion order, so members are written in the order the
            // caller added them.
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                indent(depth + 1);
                write_string(out, it.key());
                out += ": ";
                write_value(out, it.value(), depth + 1);
            }
            indent(depth);
            out.push_back('}');
            return;
        }
        case nlohmann::json::value_t::array: {
            if (v.empty()) {
                out += "[]";
                return;
            }
            out.push_back('[');
            bool first = true;
            for (const auto& e : v) {
                if (!first) out.push_back(',');
                first = false;
                indent(depth + 1);
                write_value(out, e, depth + 1);
            }
            indent(depth);
            out.push_back(']');
            return;
        }
        case nlohmann::json::value_t::string: write_string(out, v.get_ref<const std::string&>()); return;
        case nlohmann::json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
        // Kept apart from the signed case so that values above the int64_t maximum are written
        // correctly.
        case nlohmann::json::value_t::number_unsigned: out += strf("{}", v.get<uint64_t>()); return;
        case nlohmann::json::value_t::number_integer: out += strf("{}", v.get<int64_t>()); return;
        case nlohmann::json::value_t::number_float: write_real(out, v.get<double>()); return;
        // Null itself, and the library's binary and discarded kinds, which JSON text cannot
        // express.
        default: out += "null"; return;
    }
}

}  // namespace

Result<nlohmann::json> parse_json_strict(std::string_view text, size_t max_depth) {
    if (!is_valid_utf8(text)) return Error{"stream did not contain valid UTF-8"};
    // Tested here because the library would skip a leading mark without an error.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return Error{"byte-order mark not allowed"};
    StrictBuilder builder(max_depth);
    const bool ok = json::sax_parse(text, &builder, json::input_format_t::json, /*strict=*/true);
    // A false result may come with no recorded reason, and the caller still gets a text.
    if (!ok) return Error{builder.error().empty() ? std::string("invalid JSON") : builder.error()};
    return builder.take();
}

std::string write_json_pretty(const nlohmann::ordered_json& value) {
    std::string out;
    write_value(out, value, 0);
    return out;
}

}  // namespace qpx::app
