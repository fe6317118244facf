// JSON as the settings and presets files need it: a strict reader (no byte-order mark, no duplicate
// keys, nothing but whitespace after the value, bounded nesting) and a pretty writer with a two-space
// indent that never fails (text that is not valid UTF-8 is written with U+FFFD in its place).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qpx/result.h"

namespace qpx::app {

// Deeper documents are rejected; the program's own files nest three levels.
inline constexpr size_t kMaxJsonDepth = 64;

// Parses one JSON value. Errors: text that is not UTF-8, a byte-order mark, a syntax error, a key
// given twice in one object, nesting deeper than max_depth, anything but whitespace after the value.
Result<nlohmann::json> parse_json_strict(std::string_view text, size_t max_depth = kMaxJsonDepth);

// The pretty form: one member or element per line, two spaces per level, "[]" and "{}" for empty
// containers, whole reals with ".0", non-finite reals as null, no line break at the end.
std::string write_json_pretty(const nlohmann::ordered_json& value);

}  // namespace qpx::app
