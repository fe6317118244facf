// PredGradV7 stream (0x94).
#pragma once

#include <optional>
#include <span>

#include "decoder.h"
#include "qpx/codec.h"

namespace qpx {

// PredGradV7 stream (method Predict14Tans with the row modes).
Result<EncodeResult> encode_pred_grad_v7(ByteSpan pixels, uint32_t width, uint32_t height);

// Reads a PredGradV7 stream.
Result<DecodedImage> decode_pred_grad_v7(ByteSpan stream, const DecodeContext& ctx);

}  // namespace qpx
