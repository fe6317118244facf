// UTF-8 helpers: validation, lossy conversion of arbitrary bytes, and code-point iteration.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qpx::app {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the code point at s[i] and advances i past it. An ill-formed sequence (bad lead byte,
// missing continuation, overlong form, surrogate, above U+10FFFF) yields U+FFFD and advances i past
// its maximal valid prefix (at least one byte). Returns false when i was already at the end.
bool next_code_point(std::string_view s, size_t& i, char32_t& cp, bool* ill_formed = nullptr);

// Appends cp (at most U+10FFFF, not a surrogate) to out as UTF-8.
void append_utf8(std::string& out, char32_t cp);

bool is_valid_utf8(std::string_view s);

// s with every ill-formed sequence replaced by U+FFFD; valid text comes back unchanged.
std::string utf8_lossy(std::string_view s);

}  // namespace qpx::app
