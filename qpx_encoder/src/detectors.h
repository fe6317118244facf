// Uniform-structure streams: Solid (0x8F), RepeatRow (0x87) and LinearGrad2D (0x88), the
// early detectors of encode_image.
//
// Solid, 12 bytes:            RepeatRow, 11 + 3n bytes:        LinearGrad2D, 17 bytes:
//   0  magic "VRW\0"            0  magic                         0  magic
//   4  0x8F                     4  0x87                          4  0x88
//   5  width  u16 BE            5  width  u16 BE                 5  width  u16 BE
//   7  height u16 BE            7  height u16 BE                 7  height u16 BE
//   9  R, G, B                  9  period p (writer: 1..16)      9  max error (0..10)
//                              10  colour count n (writer: p)   10  direction: 1 along the rows,
//                              11  n x (R, G, B)                    2 down the columns
//                                                               11  start R, G, B
//                                                               14  end R, G, B
// RepeatRow: row y has colour y mod p (p = 1 when byte 9 is 0). LinearGrad2D: position i of n takes,
// per channel, ramp_channel(start, end, i, n); direction 1 gives pixel x of every row position x of W,
// direction 2 gives every pixel of row y position y of H.
//
// Readers reject: Solid under 9 or 12 bytes ("Truncated solid") or with a side of 0 ("Invalid solid
// dimensions"); RepeatRow under 11 or 11 + 3n bytes, or with a row whose colour number is not below n;
// LinearGrad2D under 9 or 17 bytes ("Truncated LinearGrad2D"), with a side of 0 ("Invalid dimensions:
// {}x{}") or a direction other than 1 or 2. Every reader checks W x H x 3 against the decode limit.
#pragma once

#include <optional>
#include <span>

#include "decode_context.h"
#include "qpx/codec.h"

namespace qpx {

inline constexpr uint8_t kLosslessRampTolerance = 0;  // the lossless presets take exact ramps only
inline constexpr uint8_t kRampTolerance = 10;

// One channel of the ramp from a to b at position i of n: round((b - a) * i / (n - 1) + a) in
// double, halves away from zero, clamped to 0..255; a when n < 2. The detector, its max error and the reader all
// use this, so a stored max error is the true one.
uint8_t ramp_channel(uint8_t a, uint8_t b, uint64_t i, uint64_t n);

// Solid stream when every pixel equals the first one. Absent for a side above 65535.
std::optional<EncodeResult> encode_solid(ByteSpan pixels, uint32_t width, uint32_t height);

// RepeatRow stream when every row is one colour and the rows repeat with a period of 1 to min(H/2, 16).
// Absent for a side above 65535.
std::optional<EncodeResult> encode_repeat_row(ByteSpan pixels, uint32_t width, uint32_t height);

// LinearGrad2D stream when no pixel departs from the ramp by more than `tolerance` (0 under the
// lossless presets, 10 otherwise). Absent for a side above 65535.
std::optional<EncodeResult> encode_linear_grad2d(ByteSpan pixels, uint32_t width, uint32_t height, uint8_t tolerance);

// Reads a Solid stream.
Result<DecodedImage> decode_solid(ByteSpan stream, const DecodeContext& ctx);

// Reads a RepeatRow stream.
Result<DecodedImage> decode_repeat_row(ByteSpan stream, const DecodeContext& ctx);

// Reads a LinearGrad2D stream.
Result<DecodedImage> decode_linear_grad2d(ByteSpan stream, const DecodeContext& ctx);

// What the Solid, RepeatRow and LinearGrad2D readers hold (codec.h): their picture alone.
DecodeMemory described_memory(ByteSpan stream);

}  // namespace qpx
