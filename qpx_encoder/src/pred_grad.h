// PredGradV7 stream (0x94).
#pragma once

#include <optional>
#include <span>

#include "decode_context.h"
#include "deflate.h"
#include "qpx/codec.h"

namespace qpx {

// PredGradV7 stream (method Predict14Tans with the row modes). Fails for sides outside 1..65535 or when
// the stream would be longer than `budget` bytes.
Result<EncodeResult> encode_pred_grad_v7(ByteSpan pixels, uint32_t width, uint32_t height, uint64_t budget = kNoBudget);

// Reads a PredGradV7 stream.
Result<DecodedImage> decode_pred_grad_v7(ByteSpan stream, const DecodeContext& ctx);

}  // namespace qpx
