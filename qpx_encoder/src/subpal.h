// Sub-palette container (flags 0xC0): 16 x 16 tiles with small palettes or raw pixels.
#pragma once

#include <optional>
#include <span>

#include "decoder.h"
#include "qpx/codec.h"

namespace qpx {

// Sub-palette stream when enough tiles hold 2 to 16 colours; absent otherwise.
std::optional<EncodeResult> encode_subpal(ByteSpan pixels, uint32_t width, uint32_t height);

// Reads a sub-palette container (the dispatcher has checked its sides and length).
Result<DecodedImage> decode_subpal(ByteSpan stream, const DecodeContext& ctx);

}  // namespace qpx
