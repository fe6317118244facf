// SmartBlocks stream (0x8D).
#pragma once

#include <optional>
#include <span>

#include "decoder.h"
#include "qpx/codec.h"

namespace qpx {

// SmartBlocks stream (method DCT with `quality` and `smoothness`).
std::optional<EncodeResult> encode_smart_blocks(ByteSpan pixels, uint32_t width, uint32_t height, uint8_t quality, double smoothness);

// Reads a SmartBlocks stream.
Result<DecodedImage> decode_smart_blocks(ByteSpan stream, const DecodeContext& ctx);

}  // namespace qpx
