// Greedy hash-chain LZ77 tokeniser over a byte buffer (used by the LZ77+rANS stream).
//
// Hash of the three bytes b0 b1 b2 at a position: x = (b0 * 1024) ^ (b1 * 32) ^ b2,
// h = ((x * 2654435761) mod 2^32) >> (32 - hash_bits); a position with fewer than three bytes left
// hashes to bucket 0. The head table has 2^hash_bits entries; the chain table links each recent
// position to the previous one of the same hash: inserting position j sets chain[j] = head[h(j)],
// head[h(j)] = j.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "qpx/codec.h"

namespace qpx {

struct Lz77Params {
    uint32_t hash_bits = 12;
    uint32_t window = 8192;    // largest distance accepted
    uint32_t max_match = 128;  // longest match
    uint32_t min_match = 3;    // shortest match emitted
    uint32_t nice_len = 16;    // a match this long ends the search
    uint32_t max_chain = 64;   // candidates examined per position
};

// The parameters for an input of `length` bytes: below 5 MiB, below 20 MiB, and above.
Lz77Params lz77_params_for(uint64_t length);

// A literal (distance 0) or a match of `length` bytes starting `distance` bytes back.
struct Lz77Token {
    uint32_t distance = 0;
    uint16_t length = 0;
    uint8_t literal = 0;

    bool is_match() const { return distance != 0; }
    static Lz77Token lit(uint8_t b) { return {0, 0, b}; }
    static Lz77Token match(uint32_t d, uint16_t len) { return {d, len, 0}; }
    friend bool operator==(const Lz77Token&, const Lz77Token&) = default;
};

namespace detail {

// The tokeniser with positions of type Pos (the value with every bit set marks an empty entry). The
// chain table is a ring of more entries than the window: a chain is only followed to positions inside
// the window, and none of those has been overwritten by a later position.
template <class Pos, class Emit>
void tokenize(ByteSpan in, const Lz77Params& prm, Emit& emit) {
    constexpr Pos kEmpty = std::numeric_limits<Pos>::max();
    const size_t n = in.size();
    const uint32_t bits = std::clamp<uint32_t>(prm.hash_bits, 1, 24);
    const uint32_t shift = 32 - bits;
    const size_t max_match = std::min<uint32_t>(prm.max_match, 0xFFFF);  // lengths are 16-bit
    const size_t min_match = std::max<uint32_t>(prm.min_match, 3);
    const size_t ring = std::bit_ceil(std::min<size_t>(prm.window, n) + 1);
    const size_t mask = ring - 1;
    std::vector<Pos> head(size_t{1} << bits, kEmpty);
    std::vector<Pos> chain(ring, kEmpty);

    auto hash = [&](size_t p) -> uint32_t {
        if (n - p < 3) return 0;
        const uint32_t x = (uint32_t(in[p]) * 1024) ^ (uint32_t(in[p + 1]) * 32) ^ uint32_t(in[p + 2]);
        return uint32_t(x * 2654435761u) >> shift;
    };
    auto insert = [&](size_t p) {
        const uint32_t h = hash(p);
        chain[p & mask] = head[h];
        head[h] = Pos(p);
    };

    size_t p = 0;
    while (p < n) {
        const size_t o = std::min<size_t>(max_match, n - p);
        size_t best_len = 0, best_dist = 0;
        if (p > 0 && o >= 3) {
            Pos c = head[hash(p)];
            for (uint32_t examined = 0; c != kEmpty && examined < prm.max_chain; ++examined, c = chain[c & mask]) {
                const size_t d = p - size_t(c);
                // Chains run from newer to older positions: once one is out of the window, every
                // later candidate would be skipped too.
                if (d > prm.window) break;
                if (d == 0) continue;
                // A candidate that differs at best_len cannot be strictly longer.
                if (best_len > 0 && (best_len >= o || in[c + best_len] != in[p + best_len])) continue;
                size_t len = 0;
                while (len < o && in[c + len] == in[p + len]) ++len;
                if (len > best_len) {
                    best_len = len;
                    best_dist = d;
                    if (len >= prm.nice_len) break;
                }
            }
        }
        if (best_len >= min_match) {
            emit(Lz77Token::match(uint32_t(best_dist), uint16_t(best_len)));
            for (size_t j = p; j < p + best_len; ++j) insert(j);
            p += best_len;
        } else {
            emit(Lz77Token::lit(in[p]));
            insert(p);
            ++p;
        }
    }
}

}  // namespace detail

// Greedy tokens of `input`, handed to emit(token) in order: at each position the longest match found
// among at most max_chain chain candidates (the nearest of equally long ones), taken when at least
// min_match long, else a literal. Position 0 never starts a match. Cannot fail.
template <class Emit>
void tokenize_lz77_into(ByteSpan input, const Lz77Params& params, Emit&& emit) {
    if (input.size() <= 2) {
        for (uint8_t b : input) emit(Lz77Token::lit(b));
        return;
    }
    if (input.size() < std::numeric_limits<uint32_t>::max()) detail::tokenize<uint32_t>(input, params, emit);
    else detail::tokenize<uint64_t>(input, params, emit);
}

// The same tokens as a list.
std::vector<Lz77Token> tokenize_lz77(ByteSpan input, const Lz77Params& params);

}  // namespace qpx
