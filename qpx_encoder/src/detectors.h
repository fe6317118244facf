// Uniform-structure streams: Solid (0x8F), RepeatRow (0x87) and LinearGrad2D (0x88), the
// early detectors of encode_image.
#pragma once

#include <optional>
#include <span>

#include "decoder.h"
#include "qpx/codec.h"

namespace qpx {

// Solid stream when every pixel equals the first one.
std::optional<EncodeResult> encode_solid(ByteSpan pixels, uint32_t width, uint32_t height);

// RepeatRow stream when every row is one colour and the rows repeat with a period of 1 to min(H/2, 16).
std::optional<EncodeResult> encode_repeat_row(ByteSpan pixels, uint32_t width, uint32_t height);

// LinearGrad2D stream when no pixel departs from the ramp by more than `tolerance` (0 under the
// lossless presets, 10 otherwise).
std::optional<EncodeResult> encode_linear_grad2d(ByteSpan pixels, uint32_t width, uint32_t height, uint8_t tolerance);

// Reads a Solid stream.
Result<DecodedImage> decode_solid(ByteSpan stream, const DecodeContext& ctx);

// Reads a RepeatRow stream.
Result<DecodedImage> decode_repeat_row(ByteSpan stream, const DecodeContext& ctx);

// Reads a LinearGrad2D stream.
Result<DecodedImage> decode_linear_grad2d(ByteSpan stream, const DecodeContext& ctx);

}  // namespace qpx
