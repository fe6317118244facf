// SmoothGrad stream (0x89).
#pragma once

#include <optional>
#include <span>

#include "decode_context.h"
#include "deflate.h"
#include "qpx/codec.h"

namespace qpx {

// SmoothGrad stream, absent when neither form qualifies: the row form, or the column form when its
// stream is strictly shorter.
std::optional<EncodeResult> encode_smooth_grad(ByteSpan pixels, uint32_t width, uint32_t height);

// One form's stream (rows need W >= 4 and H >= 2, columns W >= 2 and H >= 4), absent when the form does
// not qualify or its stream would be longer than `budget` bytes. Writes the form's statistics line.
std::optional<EncodeResult> encode_smooth_grad_form(ByteSpan pixels, uint32_t width, uint32_t height, bool columns,
                                                    uint64_t budget = kNoBudget);

// Reads a SmoothGrad stream (method SmoothGrad with all fields 0).
Result<DecodedImage> decode_smooth_grad(ByteSpan stream, const DecodeContext& ctx);

// What decode_smooth_grad holds (codec.h): the picture, the inflated residuals (lines x (n - 2) x 3 at
// most) and the ramp's positions (a double per pixel of a line).
DecodeMemory smooth_grad_memory(ByteSpan stream);

}  // namespace qpx
