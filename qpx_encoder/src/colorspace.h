// Colour-transformed Predict14 streams: subgreen (0x95) and YCoCg-style (0x96, read only).
#pragma once

#include <optional>
#include <span>

#include "decode_context.h"
#include "deflate.h"
#include "qpx/codec.h"

namespace qpx {

// Predict14 after the subgreen transform. Fails when a colour difference lies outside -128..127, for
// sides outside 1..65535, or when the stream would be longer than `budget` bytes.
Result<EncodeResult> encode_predict14_subgreen(ByteSpan pixels, uint32_t width, uint32_t height,
                                               uint64_t budget = kNoBudget);

// Reads a subgreen Predict14 stream.
Result<DecodedImage> decode_predict14_subgreen(ByteSpan stream, const DecodeContext& ctx);

// Reads a YCoCg Predict14 stream.
Result<DecodedImage> decode_predict14_ycocg(ByteSpan stream, const DecodeContext& ctx);

}  // namespace qpx
