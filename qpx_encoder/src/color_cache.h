// ColorCacheP14 stream (0x97).
#pragma once

#include <optional>
#include <span>

#include "decode_context.h"
#include "deflate.h"
#include "qpx/codec.h"

namespace qpx {

// True when more than 15% of the first 4096 pixels hit a 32-slot colour cache.
bool color_cache_gate(ByteSpan pixels, uint32_t width, uint32_t height);

// ColorCacheP14 stream. Fails for an empty image, sides outside 1..65535, or when the stream would be
// longer than `budget` bytes.
Result<EncodeResult> encode_color_cache_p14(ByteSpan pixels, uint32_t width, uint32_t height,
                                            uint64_t budget = kNoBudget);

// Reads a ColorCacheP14 stream.
Result<DecodedImage> decode_color_cache_p14(ByteSpan stream, const DecodeContext& ctx);

// What decode_color_cache_p14 holds (codec.h): the first W x H index bytes, a colour (3 bytes) for each
// miss among them, the row modes, and then either the payload inflated whole (small pictures) or the
// picture with its spare byte.
DecodeMemory color_cache_memory(ByteSpan stream);

}  // namespace qpx
