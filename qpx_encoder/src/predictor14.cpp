// The predictor set, the per-row mode choice and the Predict14 stream (0x93).
//
// Row choice: over the first min(W, 16) pixels p of a row, with D the summed absolute channel
// difference, H = D(p0, anchor) + sum D(px, px-1) and V = sum D(px, anchor). Candidates:
//   V > 0 and H / V > 2.0   0, 4, 2, 6, 7, 3
//   V > 0 and H / V < 0.5   1, 4, 2, 6, 7, 3
//   H > 49 or V > 49        4, 5, 8, 9, 10, 11
//   otherwise               0, 1, 3, 4, 2, 6
// The cheapest of the first three (first listed on a tie) when its cost is below 15 x W, else the
// cheapest of all six; cost = sum of |residual| over the row.
#include "predictor14.h"

#include <cstdint>
#include <cstdlib>

#include "compact_input.h"
#include "p14_stream.h"
#include "registry.h"

namespace qpx {
namespace {

using Candidates = std::array<uint8_t, 6>;

constexpr Candidates kHorizontal = {0, 4, 2, 6, 7, 3};
constexpr Candidates kVertical = {1, 4, 2, 6, 7, 3};
constexpr Candidates kBusy = {4, 5, 8, 9, 10, 11};
constexpr Candidates kCalm = {0, 1, 3, 4, 2, 6};

constexpr uint32_t kActivitySample = 16;  // pixels of a row that pick its candidates
constexpr int64_t kGoodEnoughPerPixel = 15;

int dist(const uint8_t* u, const uint8_t* v) {
    return std::abs(u[0] - v[0]) + std::abs(u[1] - v[1]) + std::abs(u[2] - v[2]);
}

const Candidates& candidates_for(const uint8_t* row, const uint8_t* anchor, uint32_t width) {
    const uint32_t n = std::min(width, kActivitySample);
    int h = dist(row, anchor), v = 0;
    for (uint32_t x = 0; x < n; ++x) {
        if (x > 0) h += dist(row + 3 * x, row + 3 * (x - 1));
        v += dist(row + 3 * x, anchor);
    }
    if (v > 0 && double(h) / double(v) > 2.0) return kHorizontal;
    if (v > 0 && double(h) / double(v) < 0.5) return kVertical;
    if (h > 49 || v > 49) return kBusy;
    return kCalm;
}

// Calls fn with the pixel predictor of a Predict14 mode under the filling rule (b = c = anchor).
template <class Fn>
void with_p14_predictor(uint8_t mode, Fn&& fn) {
    with_mode<14>(mode, [&](auto m) {
        fn([](const auto* a, const auto* b, int* p) {
            for (int c = 0; c < 3; ++c) p[c] = predict14_channel(decltype(m)::value, a[c], b[c], b[c]);
        });
    });
}

void decode_p14_row(uint8_t mode, const uint8_t* anchor, const uint8_t* res, uint32_t width, uint8_t* out) {
    with_p14_predictor(mode, [&](auto predict) { rebuild_row(res, anchor, width, out, predict); });
}

}  // namespace

Channels predict14(uint8_t mode, const Channels& a, const Channels& b, const Channels& c) {
    Channels p{};
    for (size_t i = 0; i < 3; ++i) p[i] = int16_t(predict14_channel(mode, a[i], b[i], c[i]));
    return p;
}

uint8_t choose_predict14_mode(const uint8_t* row, const uint8_t* anchor, uint32_t width) {
    const Candidates& list = candidates_for(row, anchor, width);
    int64_t cost[6];
    for (size_t i = 0; i < 6; ++i)
        with_p14_predictor(list[i], [&](auto predict) { cost[i] = row_cost(row, anchor, width, INT64_MAX, predict); });
    size_t best = 0;
    for (size_t i = 1; i < 3; ++i)
        if (cost[i] < cost[best]) best = i;
    if (cost[best] >= kGoodEnoughPerPixel * int64_t(width)) {
        for (size_t i = 3; i < 6; ++i)
            if (cost[i] < cost[best]) best = i;
    }
    return list[best];
}

void predict14_row_le(uint8_t mode, const uint8_t* row, const uint8_t* anchor, uint32_t width, uint8_t* out_le) {
    with_p14_predictor(mode, [&](auto predict) { row_residuals_le(row, anchor, width, out_le, predict); });
}

PredictedRows predict14_residuals(ByteSpan pixels, uint32_t width, uint32_t height) {
    PredictedRows out;
    out.modes.reserve(height);
    out.residuals.resize(size_t(width) * height * 3);
    const size_t stride = size_t(width) * 3;
    const uint8_t zero[3] = {0, 0, 0};
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = pixels.data() + y * stride;
        const uint8_t* anchor = y == 0 ? zero : row - stride;
        const uint8_t mode = choose_predict14_mode(row, anchor, width);
        out.modes.push_back(mode);
        with_p14_predictor(mode, [&](auto predict) {
            row_residuals(row, anchor, width, out.residuals.data() + y * stride, predict);
        });
    }
    return out;
}

Result<EncodeResult> encode_predict14(ByteSpan pixels, uint32_t width, uint32_t height, uint64_t budget) {
    if (auto st = check_compact_input("Predict14", pixels, width, height); !st) return st.err();
    return encode_p14_rows(marker::Predict14, "Predict14", pixels.size(), width, height, budget,
                           [&](uint32_t y) { return pixels.data() + size_t(y) * width * 3; },
                           choose_predict14_mode, predict14_row_le);
}

Result<DecodedImage> decode_predict14(ByteSpan stream, const DecodeContext& ctx) {
    return read_p14_stream(stream, ctx, "Predict14", decode_p14_row);
}

}  // namespace qpx
