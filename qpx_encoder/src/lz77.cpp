// Greedy hash-chain LZ77 tokeniser.
#include "lz77.h"

#include <algorithm>
#include <limits>

namespace qpx {
namespace {

constexpr uint64_t kMediumInput = 5ull << 20;   // 5 MiB
constexpr uint64_t kLargeInput = 20ull << 20;   // 20 MiB

// Runs the tokeniser with positions of type Pos (32 bits unless the input needs more); the value
// with every bit set marks an empty table entry.
template <class Pos>
std::vector<Lz77Token> tokenize(ByteSpan in, const Lz77Params& prm) {
    constexpr Pos kEmpty = std::numeric_limits<Pos>::max();
    const size_t n = in.size();
    const uint32_t bits = std::clamp<uint32_t>(prm.hash_bits, 1, 24);
    const uint32_t shift = 32 - bits;
    const size_t max_match = std::min<uint32_t>(prm.max_match, 0xFFFF);  // lengths are 16-bit
    const size_t min_match = std::max<uint32_t>(prm.min_match, 3);
    std::vector<Pos> head(size_t{1} << bits, kEmpty);
    std::vector<Pos> chain(n, kEmpty);

    auto hash = [&](size_t p) -> uint32_t {
        if (n - p < 3) return 0;
        const uint32_t x = (uint32_t(in[p]) * 1024) ^ (uint32_t(in[p + 1]) * 32) ^ uint32_t(in[p + 2]);
        return uint32_t(x * 2654435761u) >> shift;
    };
    auto insert = [&](size_t p) {
        const uint32_t h = hash(p);
        chain[p] = head[h];
        head[h] = Pos(p);
    };

    std::vector<Lz77Token> tokens;
    tokens.reserve(n / 2 + 1);
    size_t p = 0;
    while (p < n) {
        const size_t o = std::min<size_t>(max_match, n - p);
        size_t best_len = 0, best_dist = 0;
        if (p > 0 && o >= 3) {
            Pos c = head[hash(p)];
            for (uint32_t examined = 0; c != kEmpty && examined < prm.max_chain; ++examined, c = chain[c]) {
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
            tokens.push_back(Lz77Token::match(uint32_t(best_dist), uint16_t(best_len)));
            for (size_t j = p; j < p + best_len; ++j) insert(j);
            p += best_len;
        } else {
            tokens.push_back(Lz77Token::lit(in[p]));
            insert(p);
            ++p;
        }
    }
    return tokens;
}

}  // namespace

Lz77Params lz77_params_for(uint64_t length) {
    if (length < kMediumInput) return {12, 8192, 128, 3, 16, 64};
    if (length < kLargeInput) return {15, 32768, 258, 3, 64, 1024};
    return {16, 65535, 258, 3, 128, 2048};
}

std::vector<Lz77Token> tokenize_lz77(ByteSpan input, const Lz77Params& params) {
    if (input.size() <= 2) {
        std::vector<Lz77Token> tokens;
        for (uint8_t b : input) tokens.push_back(Lz77Token::lit(b));
        return tokens;
    }
    if (input.size() < std::numeric_limits<uint32_t>::max()) return tokenize<uint32_t>(input, params);
    return tokenize<uint64_t>(input, params);
}

}  // namespace qpx
