// The fourteen predictors, the per-row choice, and the Predict14 stream (0x93).
#pragma once

#include <optional>
#include <span>

#include "decoder.h"
#include "qpx/codec.h"

namespace qpx {

// Predict14 stream (method Predict14Tans with the row modes).
Result<EncodeResult> encode_predict14(ByteSpan pixels, uint32_t width, uint32_t height);

// Reads a Predict14 stream.
Result<DecodedImage> decode_predict14(ByteSpan stream, const DecodeContext& ctx);

}  // namespace qpx
