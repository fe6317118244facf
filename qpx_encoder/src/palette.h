// Palette container (flags 0x20): up to 32 colours, bit-packed indices, zlib.
#pragma once

#include <optional>
#include <span>

#include "decoder.h"
#include "qpx/codec.h"

namespace qpx {

// Palette stream for images of at most 32 distinct colours; absent otherwise.
std::optional<EncodeResult> encode_palette(ByteSpan pixels, uint32_t width, uint32_t height);

// Reads a palette container (the dispatcher has checked its sides and length).
Result<DecodedImage> decode_palette(ByteSpan stream, const DecodeContext& ctx);

}  // namespace qpx
