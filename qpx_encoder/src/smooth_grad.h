// SmoothGrad stream (0x89).
#pragma once

#include <optional>
#include <span>

#include "decoder.h"
#include "qpx/codec.h"

namespace qpx {

// SmoothGrad stream, absent when neither form qualifies.
std::optional<EncodeResult> encode_smooth_grad(ByteSpan pixels, uint32_t width, uint32_t height);

// Reads a SmoothGrad stream (method SmoothGrad with all fields 0).
Result<DecodedImage> decode_smooth_grad(ByteSpan stream, const DecodeContext& ctx);

}  // namespace qpx
