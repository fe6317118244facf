// The stream layout shared by Predict14 (0x93), PredGradV7 (0x94), subgreen (0x95) and YCoCg (0x96),
// and the row kernels of their coders and readers.
//
//   0      magic "VRW\0"
//   4      marker
//   5      width  u16 big-endian
//   7      height u16 big-endian
//   9      n: row-mode count, u16 big-endian (writers store the height)
//   11     n row modes, one byte per row, top to bottom; rows at or beyond n read with mode 0
//   11+n   zlib stream (level 9) to the end: W x H x 3 residuals, int16 little-endian (two's
//          complement), R G B per pixel in raster order, pixel minus prediction (written: -255..255)
//
// A channel reads back as clamp(prediction + residual) to 0..255, the sum wrapped to 16 bits first.
// The reader rejects, in this order (<kind> is Predict14 or PredGradV7):
//   length <= 10                       "<kind>: data too short"
//   width or height 0                  "<kind>: invalid dims {W}x{H}"
//   length < 11 + n                    "<kind>: truncated row modes"
//   W x H x 3 above the decode limit   "Image too large: ..."
//   inflate failure                    "<kind> zlib: {zlib's text}"
//   inflated length != W x H x 6       "<kind>: size mismatch {inflated} != {W*H*6}" (a longer payload,
//                                      inflated no further than one byte past: "more than {W*H*6}")
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "bytes.h"
#include "decode_context.h"
#include "deflate.h"
#include "framing.h"
#include "predictor14.h"
#include "qpx/codec.h"
#include "qpx/strf.h"

namespace qpx {

// Calls fn(std::integral_constant<int, M>{}) with M = mode when mode < Count, else with M = 0, so that
// a row loop sees its predictor as a constant.
template <int Count, class Fn>
void with_mode(uint8_t mode, Fn&& fn) {
    [&]<int... M>(std::integer_sequence<int, M...>) {
        const bool found = ((mode == M && (fn(std::integral_constant<int, M>{}), true)) || ...);
        if (!found) fn(std::integral_constant<int, 0>{});
    }(std::make_integer_sequence<int, Count>{});
}

// The row kernels take a pixel predictor `predict(a, anchor, out)`: a and anchor point at three channel
// values (bytes, or ints 0..255), out receives the three predicted channels.

// Sum of |pixel - prediction| over the row's channels; stops early once the sum reaches `stop_at`.
// 64-bit, so that no row is long enough to overflow it.
template <class Predict>
int64_t row_cost(const uint8_t* row, const uint8_t* anchor, uint32_t width, int64_t stop_at, Predict predict) {
    int64_t cost = 0;
    const uint8_t* a = anchor;
    for (uint32_t x = 0; x < width && cost < stop_at; ++x, a = row, row += 3) {
        int p[3];
        predict(a, anchor, p);
        cost += std::abs(row[0] - p[0]) + std::abs(row[1] - p[1]) + std::abs(row[2] - p[2]);
    }
    return cost;
}

// Pixel minus prediction for every channel of the row, into out[0 .. 3W).
template <class Predict>
void row_residuals(const uint8_t* row, const uint8_t* anchor, uint32_t width, int16_t* out, Predict predict) {
    const uint8_t* a = anchor;
    for (uint32_t x = 0; x < width; ++x, a = row, row += 3, out += 3) {
        int p[3];
        predict(a, anchor, p);
        for (int c = 0; c < 3; ++c) out[c] = int16_t(row[c] - p[c]);
    }
}

// The same as int16 little-endian bytes, into out[0 .. 6W): the stream's own form of the residuals.
template <class Predict>
void row_residuals_le(const uint8_t* row, const uint8_t* anchor, uint32_t width, uint8_t* out, Predict predict) {
    const uint8_t* a = anchor;
    for (uint32_t x = 0; x < width; ++x, a = row, row += 3, out += 6) {
        int p[3];
        predict(a, anchor, p);
        for (int c = 0; c < 3; ++c) {
            const auto v = uint16_t(int16_t(row[c] - p[c]));
            out[2 * c] = uint8_t(v);
            out[2 * c + 1] = uint8_t(v >> 8);
        }
    }
}

// One channel read back: the 16-bit wrapping sum of prediction and residual, limited to a byte.
inline int rebuilt_channel(int prediction, const uint8_t* residual_le) {
    return clamp255(int16_t(uint16_t(uint16_t(prediction) + load_le16(residual_le))));
}

// Rebuilds a row from 3W little-endian int16 residuals. The channels are written out one by one (no
// loop over an index), so the pixel to the left stays in registers instead of going through memory
// on every pixel: each channel's chain is the critical path of the reader.
template <class Predict>
void rebuild_row(const uint8_t* res_le, const uint8_t* anchor, uint32_t width, uint8_t* out, Predict predict) {
    const int b[3] = {anchor[0], anchor[1], anchor[2]};
    int a0 = b[0], a1 = b[1], a2 = b[2];
    for (uint32_t x = 0; x < width; ++x, out += 3, res_le += 6) {
        const int a[3] = {a0, a1, a2};
        int p[3];
        predict(a, b, p);
        a0 = rebuilt_channel(p[0], res_le);
        a1 = rebuilt_channel(p[1], res_le + 2);
        a2 = rebuilt_channel(p[2], res_le + 4);
        out[0] = uint8_t(a0);
        out[1] = uint8_t(a1);
        out[2] = uint8_t(a2);
    }
}

// Writes the stream: header, the modes, and the residual bytes (int16 little-endian) deflated at level
// 9, released once deflated; nothing when it would be longer than `budget` bytes. The caller has checked the sides (1..65535)
// and that there is one mode per row.
std::optional<Bytes> write_p14_stream(uint8_t mark, uint32_t width, uint32_t height,
                                      const std::vector<uint8_t>& modes, Bytes residuals_le, uint64_t budget);

// The stream of `height` rows of `width` pixels: row_at(y) gives row y's 3W bytes (valid until the next
// call), choose(row, anchor, width) its mode and code_row(mode, row, anchor, width, out) its 6W residual
// bytes; the anchor is the first pixel of the row before (zero above row 0). Method Predict14Tans with
// the height and the modes; "<kind>: stream longer than {} bytes" when it would exceed the budget.
template <class RowAt, class Choose, class CodeRow>
Result<EncodeResult> encode_p14_rows(uint8_t mark, std::string_view kind, uint64_t pixel_bytes, uint32_t width,
                                     uint32_t height, uint64_t budget, RowAt row_at, Choose choose,
                                     CodeRow code_row) {
    std::vector<uint8_t> modes;
    modes.reserve(height);
    const size_t row_le = size_t(width) * 6;
    Bytes le(row_le * height);
    uint8_t anchor[3] = {0, 0, 0};
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = row_at(y);
        const uint8_t mode = choose(row, anchor, width);
        modes.push_back(mode);
        code_row(mode, row, anchor, width, le.data() + y * row_le);
        std::copy_n(row, 3, anchor);
    }
    auto stream = write_p14_stream(mark, width, height, modes, std::move(le), budget);  // freed once deflated
    if (!stream) return Error{strf("{}: stream longer than {} bytes", kind, budget)};
    return make_encode_result(std::move(*stream), method::Predict14Tans{height, std::move(modes)}, pixel_bytes);
}

// Rebuilds one row: mode, row anchor, 3W little-endian residuals, output row of 3W bytes.
using P14RowDecoder = void (*)(uint8_t mode, const uint8_t* anchor, const uint8_t* res_le, uint32_t width,
                               uint8_t* out);

// Reads the layout above; `kind` names the stream in error texts. The method is Predict14Tans with the
// height and the n stored modes.
Result<DecodedImage> read_p14_stream(ByteSpan stream, const DecodeContext& ctx, std::string_view kind,
                                     P14RowDecoder decode_row);

// What read_p14_stream holds (codec.h): the picture and its residual rows (all of them inflated whole
// up to the whole-inflation allowance, else one row), or nothing of the picture's size when the payload
// cannot inflate to its residuals; the stored modes are copied into the method.
DecodeMemory p14_stream_memory(ByteSpan stream);

}  // namespace qpx
