// The fourteen predictors, the per-row choice, and the Predict14 stream (0x93).
//
// Every coder of markers 0x93 to 0x97 fills the neighbours the same way: the row anchor is the first
// pixel of the row above (0, 0, 0 on row 0); b = c = the anchor for every pixel of the row; a is the
// pixel to the left, the anchor for the first pixel. The pixel directly above takes no part.
//
// Predict14 stream: the layout in p14_stream.h with marker 0x93; row modes 0..13 (a mode byte of 14
// or more reads as mode 0).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "decode_context.h"
#include "deflate.h"
#include "qpx/codec.h"

namespace qpx {

// One pixel's channel values R, G, B; every value that enters a predictor lies in 0..255.
using Channels = std::array<int16_t, 3>;

inline int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// x when |p - x| is smallest (ties to x, then y), p = x + y - z.
inline int paeth3(int x, int y, int z) {
    const int p = x + y - z;
    const int dx = p > x ? p - x : x - p;
    const int dy = p > y ? p - y : y - p;
    const int dz = p > z ? p - z : z - p;
    if (dx <= dy && dx <= dz) return x;
    return dy <= dz ? y : z;
}

// One channel of predictor `mode` from the same channel of a, b and c (each 0..255). Any mode above
// 13 predicts a. Only mode 12's sum can be negative; it clamps to 0 before any shift.
inline int predict14_channel(uint8_t mode, int a, int b, int c) {
    switch (mode) {
        case 1: return b;
        case 2: return clamp255(a + b - c);
        case 3: return (a + b) >> 1;
        case 4: return paeth3(a, b, c);
        case 5: return c;
        case 6: return (3 * a + b) >> 2;
        case 7: return (a + 3 * b) >> 2;
        case 8: return (7 * a + b) >> 3;
        case 9: return (a + 7 * b) >> 3;
        case 10: return (5 * a + 3 * b) >> 3;
        case 11: return (3 * a + 5 * b) >> 3;
        case 12: {
            const int s = 2 * a + 2 * b - c;
            return s < 0 ? 0 : clamp255(s >> 1);
        }
        case 13: return paeth3(a, b, c >> 1);
        default: return a;
    }
}

// Predictor `mode` (0..13; any other value acts as 0) applied to each channel.
Channels predict14(uint8_t mode, const Channels& a, const Channels& b, const Channels& c);

struct PredictedRows {
    std::vector<uint8_t> modes;       // one per row, top to bottom
    std::vector<int16_t> residuals;   // W x H x 3, pixel minus prediction, -255..255
};

// The mode of one row among the six candidates that its activity picks (the header comment of
// predictor14.cpp); `anchor` is the first pixel of the row above (zero above row 0).
uint8_t choose_predict14_mode(const uint8_t* row, const uint8_t* anchor, uint32_t width);

// One row's residuals under `mode` as int16 little-endian bytes (6W), the stream's form.
void predict14_row_le(uint8_t mode, const uint8_t* row, const uint8_t* anchor, uint32_t width, uint8_t* out_le);

// Chooses a mode per row from six candidates picked by the row's activity and codes every pixel
// against it. `pixels` holds exactly width x height x 3 bytes; width and height are at least 1.
PredictedRows predict14_residuals(ByteSpan pixels, uint32_t width, uint32_t height);

// Predict14 stream (method Predict14Tans with the row modes). Fails when the pixel count does not
// match, a side is above 65535, or the stream would be longer than `budget` bytes.
Result<EncodeResult> encode_predict14(ByteSpan pixels, uint32_t width, uint32_t height, uint64_t budget = kNoBudget);

// Reads a Predict14 stream; errors begin "Predict14".
Result<DecodedImage> decode_predict14(ByteSpan stream, const DecodeContext& ctx);

}  // namespace qpx
