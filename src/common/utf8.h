// UTF-8 helpers: validation, lossy conversion of arbitrary bytes, and code-point iteration.
#pragma once

#include <cstddef>
#include <cstdint>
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

// is_valid_utf8 for a text given piece by piece (a file read as it grows): after each feed, valid()
// says what is_valid_utf8 says of every piece so far joined. A sequence split between two pieces is
// held open until the next piece.
class Utf8Checker {
  public:
    void feed(std::string_view piece);
    // No ill-formed sequence so far; the last one may still be open.
    bool well_formed() const { return !bad_; }
    // Well formed and whole: no sequence open at the end.
    bool valid() const { return !bad_ && need_ == 0; }

  private:
    bool bad_ = false;   // for good: nothing fed later can make the text valid again
    uint8_t need_ = 0;   // continuation bytes the open sequence still needs
    uint8_t lo_ = 0x80;  // the range of the next continuation byte (narrower after E0, ED, F0, F4)
    uint8_t hi_ = 0xBF;
};

// s with every ill-formed sequence replaced by U+FFFD; valid text comes back unchanged.
std::string utf8_lossy(std::string_view s);

}  // namespace qpx::app
