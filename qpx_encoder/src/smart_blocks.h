// SmartBlocks stream (0x8D): per 8 x 8 block a class byte and the mean colour, then every pixel's
// difference from its block's mean.
#pragma once

#include <optional>

#include "decode_context.h"
#include "deflate.h"
#include "qpx/codec.h"

namespace qpx {

// The class of a block whose largest channel variance is `variance`: 0 up to the quality's low
// threshold (400, 250, 150 below 50, below 70, from 70), 2 from its high one (2000, 1200, 800), else 1.
uint8_t smart_blocks_class(int64_t variance, uint8_t quality);

// SmartBlocks stream (method DCT with `quality` and `smoothness`, the caller's measure of the pixels).
// Absent for sides below 8 or above 65535, a smoothness below 0.2, a stream not shorter than the
// pixels, or one longer than `budget` bytes.
std::optional<EncodeResult> encode_smart_blocks(ByteSpan pixels, uint32_t width, uint32_t height, uint8_t quality,
                                                double smoothness, uint64_t budget = kNoBudget);

// The reader's checks of the 14-byte header, in its order (smart_blocks.cpp), the last a block grid other
// than ceil(W/8) x ceil(H/8), the only one the writer makes: "SmartBlocks: grid {}x{} blocks, the picture
// needs {}x{}". Reads nothing past the header.
Status check_smart_blocks_header(ByteSpan stream);

// Reads a SmartBlocks stream; errors begin "SmartBlocks: " or "SmartBlocks zlib: ".
Result<DecodedImage> decode_smart_blocks(ByteSpan stream, const DecodeContext& ctx);

// What decode_smart_blocks holds (codec.h): the picture and the 4-byte records of the blocks inside it;
// the payload is inflated in pieces.
DecodeMemory smart_blocks_memory(ByteSpan stream);

}  // namespace qpx
