// Hybrid stream (0xFC), read only: an embedded QPX stream as the base image plus corrections for
// marked 8 x 8 blocks.
#pragma once

#include "decode_context.h"
#include "qpx/codec.h"

namespace qpx {

// At most this many Hybrid streams nest, the outermost counting as 1.
inline constexpr int kMaxHybridNesting = 8;

// Reads a Hybrid stream (method DCT, quality 5, smoothness 1.0); the embedded stream is decoded with
// ctx.hybrid_depth + 1. Errors: "Not hybrid", "Invalid dims: {}x{}", "Truncated hybrid data",
// "Hybrid DCT: {}" around the embedded stream's error, "Hybrid: nesting deeper than 8" and
// "Hybrid: embedded image {}x{} != {}x{}".
Result<DecodedImage> decode_hybrid(ByteSpan stream, const DecodeContext& ctx);

// What decode_hybrid holds (codec.h): the most of the embedded stream's decode, and then its picture
// with the corrections inflated beside it (192 bytes a marked block at most). `hybrid_depth` as in
// DecodeContext.
DecodeMemory hybrid_memory(ByteSpan stream, int hybrid_depth);

}  // namespace qpx
