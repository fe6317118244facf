// Greedy hash-chain LZ77 tokeniser over a byte buffer (used by the LZ77+rANS stream).
//
// Hash of the three bytes b0 b1 b2 at a position: x = (b0 * 1024) ^ (b1 * 32) ^ b2,
// h = ((x * 2654435761) mod 2^32) >> (32 - hash_bits); a position with fewer than three bytes left
// hashes to bucket 0. The head table has 2^hash_bits entries, the chain table one per input byte;
// inserting position j sets chain[j] = head[h(j)], head[h(j)] = j.
#pragma once

#include <cstdint>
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

// Greedy tokens of `input`: at each position the longest match found among at most max_chain chain
// candidates (the nearest of equally long ones), taken when at least min_match long, else a literal.
// Position 0 never starts a match. Cannot fail.
std::vector<Lz77Token> tokenize_lz77(ByteSpan input, const Lz77Params& params);

}  // namespace qpx
