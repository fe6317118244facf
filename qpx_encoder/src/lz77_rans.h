// LZ77+rANS stream (0x9A).
#pragma once

#include <optional>
#include <span>

#include "decoder.h"
#include "qpx/codec.h"

namespace qpx {

// LZ77+rANS stream (method LZ77Rans); fails only for sides above 65535.
Result<EncodeResult> encode_lz77_rans(ByteSpan pixels, uint32_t width, uint32_t height);

// Reads an LZ77+rANS stream.
Result<DecodedImage> decode_lz77_rans(ByteSpan stream, const DecodeContext& ctx);

}  // namespace qpx
