// Colour-transformed Predict14 streams: subgreen (0x95) and YCoCg-style (0x96, read only).
#pragma once

#include <optional>
#include <span>

#include "decoder.h"
#include "qpx/codec.h"

namespace qpx {

// Predict14 after the subgreen transform.
Result<EncodeResult> encode_predict14_subgreen(ByteSpan pixels, uint32_t width, uint32_t height);

// Reads a subgreen Predict14 stream.
Result<DecodedImage> decode_predict14_subgreen(ByteSpan stream, const DecodeContext& ctx);

// Reads a YCoCg Predict14 stream.
Result<DecodedImage> decode_predict14_ycocg(ByteSpan stream, const DecodeContext& ctx);

}  // namespace qpx
