// PredGradV7 stream (0x94): the Predict14 layout (p14_stream.h) with every row coded by the cheapest
// of 24 modes, the fourteen predictors plus ten of its own.
//
// Modes 14..23, per channel unless stated, a = left value, b = row anchor, >> a floor shift:
//   14 (3a + b) >> 2          15 (a + 3b) >> 2         16 (((a + b) >> 1) + b) >> 1
//   17 clamp(a - b)           18, 19 a                 20 b
//   21 Paeth(a, b, b >> 1)    22 clamp(a + b - (b >> 1))
//   23 all channels: m = (a + b) >> 1 per channel, d = (mG - 128) >> 3 (-16..15);
//      R = clamp(mR + d + 2), G = mG, B = clamp(mB - d)
// Mode bytes of 24 and above read as a.
#include "pred_grad.h"

#include <cstdint>

#include "compact_input.h"
#include "p14_stream.h"
#include "registry.h"

namespace qpx {
namespace {

constexpr int kModes = 24;

// floor(v / 8) without shifting a negative value.
constexpr int floor_div8(int v) { return v >= 0 ? v >> 3 : -((-v + 7) >> 3); }

// Pixel predictor of mode M under the filling rule (b = c = anchor).
template <int M, class T>
void predict_v7(const T* a, const T* b, int* p) {
    if constexpr (M < 14) {
        for (int c = 0; c < 3; ++c) p[c] = predict14_channel(M, a[c], b[c], b[c]);
    } else if constexpr (M == 23) {
        int m[3];
        for (int c = 0; c < 3; ++c) m[c] = (a[c] + b[c]) >> 1;
        const int d = floor_div8(m[1] - 128);
        p[0] = clamp255(m[0] + d + 2);
        p[1] = m[1];
        p[2] = clamp255(m[2] - d);
    } else {
        for (int c = 0; c < 3; ++c) {
            const int x = a[c], y = b[c];
            switch (M) {
                case 14: p[c] = (3 * x + y) >> 2; break;
                case 15: p[c] = (x + 3 * y) >> 2; break;
                case 16: p[c] = (((x + y) >> 1) + y) >> 1; break;
                case 17: p[c] = clamp255(x - y); break;
                case 20: p[c] = y; break;
                case 21: p[c] = paeth3(x, y, y >> 1); break;
                case 22: p[c] = clamp255(x + y - (y >> 1)); break;
                default: p[c] = x; break;  // 18, 19
            }
        }
    }
}

template <class Fn>
void with_v7_predictor(uint8_t mode, Fn&& fn) {
    with_mode<kModes>(mode, [&](auto m) {
        fn([](const auto* a, const auto* b, int* p) { predict_v7<decltype(m)::value>(a, b, p); });
    });
}

// Under the filling rule these modes predict exactly what a lower mode predicts (2, 4, 18, 19 as 0;
// 5, 20 as 1; 14 as 6; 15 as 7; 21 as 13; 16 as 7, since for a + b odd a + 3b is odd too and both
// floors agree), so a strictly cheaper cost is impossible: skipping them changes no choice.
constexpr bool kRepeatsLowerMode[kModes] = {false, false, true,  false, true,  true,  false, false,
                                            false, false, false, false, false, false, true,  true,
                                            true,  false, true,  true,  true,  true,  false, false};

// The cheapest mode of the row (the first on equal cost).
uint8_t choose_v7_mode(const uint8_t* row, const uint8_t* anchor, uint32_t width) {
    uint8_t best = 0;
    int64_t best_cost = INT64_MAX;
    for (int m = 0; m < kModes && best_cost > 0; ++m) {
        if (kRepeatsLowerMode[m]) continue;
        int64_t cost = 0;
        // Only a strictly lower cost replaces the best, so a sum reaching it can stop.
        with_v7_predictor(uint8_t(m), [&](auto predict) { cost = row_cost(row, anchor, width, best_cost, predict); });
        if (cost < best_cost) {
            best = uint8_t(m);
            best_cost = cost;
        }
    }
    return best;
}

void decode_v7_row(uint8_t mode, const uint8_t* anchor, const uint8_t* res, uint32_t width, uint8_t* out) {
    with_v7_predictor(mode, [&](auto predict) { rebuild_row(res, anchor, width, out, predict); });
}

}  // namespace

Result<EncodeResult> encode_pred_grad_v7(ByteSpan pixels, uint32_t width, uint32_t height, uint64_t budget) {
    if (auto st = check_compact_input("PredGradV7", pixels, width, height); !st) return st.err();
    return encode_p14_rows(marker::PredGradV7, "PredGradV7", pixels.size(), width, height, budget,
                           [&](uint32_t y) { return pixels.data() + size_t(y) * width * 3; }, choose_v7_mode,
                           [](uint8_t mode, const uint8_t* row, const uint8_t* anchor, uint32_t w, uint8_t* out) {
                               with_v7_predictor(mode, [&](auto predict) { row_residuals_le(row, anchor, w, out, predict); });
                           });
}

Result<DecodedImage> decode_pred_grad_v7(ByteSpan stream, const DecodeContext& ctx) {
    return read_p14_stream(stream, ctx, "PredGradV7", decode_v7_row);
}

}  // namespace qpx
