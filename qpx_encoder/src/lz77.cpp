// Greedy hash-chain LZ77 tokeniser: the parameters by input size, and the tokens as a list.
#include "lz77.h"

namespace qpx {
namespace {

constexpr uint64_t kMediumInput = 5ull << 20;   // 5 MiB
constexpr uint64_t kLargeInput = 20ull << 20;   // 20 MiB

}  // namespace

Lz77Params lz77_params_for(uint64_t length) {
    if (length < kMediumInput) return {12, 8192, 128, 3, 16, 64};
    if (length < kLargeInput) return {15, 32768, 258, 3, 64, 1024};
    return {16, 65535, 258, 3, 128, 2048};
}

std::vector<Lz77Token> tokenize_lz77(ByteSpan input, const Lz77Params& params) {
    std::vector<Lz77Token> tokens;
    tokens.reserve(input.size() / 2 + 1);
    tokenize_lz77_into(input, params, [&](const Lz77Token& t) { tokens.push_back(t); });
    return tokens;
}

}  // namespace qpx
