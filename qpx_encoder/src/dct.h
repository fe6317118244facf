// Lossy DCT streams (0xD0 to 0xDF).
#pragma once

#include <optional>
#include <span>

#include "decoder.h"
#include "qpx/codec.h"

namespace qpx {

// The smallest DCT stream over `qualities` that meets the quality floor (method DCT with its
// quality and `smoothness`); absent when none does.
std::optional<EncodeResult> encode_dct(ByteSpan pixels, uint32_t width, uint32_t height, std::span<const uint8_t> qualities, double smoothness);

// Reads a DCT stream, markers 0xD0 to 0xDF.
Result<DecodedImage> decode_dct(ByteSpan stream, const DecodeContext& ctx);

}  // namespace qpx
