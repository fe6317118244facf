// UTF-8 decoding after RFC 3629, with U+FFFD for each maximal ill-formed subpart.
#include "common/utf8.h"

#include <cstdint>
#include <cstring>

namespace qpx::app {

// Decodes, encodes and checks UTF-8 by one rule: the lead byte fixes a sequence's length and the
// range of its second byte. next_code_point is the shared step; is_valid_utf8 stops at its first
// error flag, and utf8_lossy hands its results to append_utf8. Utf8Checker applies the same rule
// as a state machine, because a sequence may be split between pieces. Each true return of
// next_code_point has moved i forward by at least one byte, so loops over it end.
bool next_code_point(std::string_view s, size_t& i, char32_t& cp, bool* ill_formed) {
    if (i >= s.size()) return false;
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t b0 = byte(i);
    if (ill_formed) *ill_formed = false;
    if (b0 < 0x80) {
        cp = b0;
        ++i;
        return true;
    }
    int need = 0;
    char32_t value = 0;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out: they could only begin overlong forms of values below 0x80.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        value = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        value = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // no overlong forms
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        cp = kReplacementChar;
        ++i;
        if (ill_formed) *ill_formed = true;
        return true;
    }
    size_t k = i + 1;
    for (int n = 0; n < need; ++n, ++k) {
        const uint8_t allowed_lo = n == 0 ? lo : 0x80;
        const uint8_t allowed_hi = n == 0 ? hi : 0xBF;
        // The end test comes first so that byte(k) stays in bounds. In E2 82 41 the 41 fails, so
        // E2 82 yields one U+FFFD and 41 is decoded next as 'A'.
        if (k >= s.size() || byte(k) < allowed_lo || byte(k) > allowed_hi) {
            cp = kReplacementChar;
            i = k;  // the valid prefix is one maximal ill-formed subpart
            if (ill_formed) *ill_formed = true;
            return true;
        }
        // Each continuation adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
        value = (value << 6) | (byte(k) & 0x3F);
    }
    cp = value;
    i = k;
    return true;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view s) {
    size_t i = 0;
    char32_t cp = 0;
    bool bad = false;
    while (next_code_point(s, i, cp, &bad)) {
        if (bad) return false;
    }
    return true;
}

// An open sequence lives in need_, lo_ and hi_ between calls. If a piece ends with E2 82, need_
// stays 1 and the next piece's first byte is tested as the missing continuation.
void Utf8Checker::feed(std::string_view piece) {
    for (size_t i = 0; i < piece.size() && !bad_; ++i) {
        if (need_ == 0) {
            // Runs of ASCII eight bytes at a time.
            while (piece.size() - i >= 8) {
                uint64_t word = 0;
                std::memcpy(&word, piece.data() + i, 8);
                // A set top bit means one of the eight bytes is not ASCII, whatever the byte
                // order; the code below then goes byte by byte.
                if (word & 0x8080808080808080ull) break;
                i += 8;
            }
            // The skip can land exactly on the end, where piece[i] would be out of bounds.
            if (i == piece.size()) return;
        }
        const auto b = static_cast<uint8_t>(piece[i]);
        if (need_ > 0) {
            if (b < lo_ || b > hi_) {
                bad_ = true;
                return;
            }
            --need_;
            // Only a second byte can have a narrowed range. Resetting here also lets the next lead
            // byte assume the full range.
            lo_ = 0x80;
            hi_ = 0xBF;
            continue;
        }
        if (b < 0x80) continue;
        // The lead bytes and second-byte ranges of next_code_point.
        if (b >= 0xC2 && b <= 0xDF) {
            need_ = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need_ = 2;
            if (b == 0xE0) lo_ = 0xA0;
            if (b == 0xED) hi_ = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need_ = 3;
            if (b == 0xF0) lo_ = 0x90;
            if (b == 0xF4) hi_ = 0x8F;
        } else {
            bad_ = true;
        }
    }
}

std::string utf8_lossy(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    size_t i = 0;
    char32_t cp = 0;
    while (next_code_point(s, i, cp)) append_utf8(out, cp);
    return out;
}

}  // namespace qpx::app
