// LZ77+rANS stream (0x9A): greedy LZ77 tokens of the RGB bytes, stored as type bits and three
// RLE_RANS value streams behind one zlib stream.
#pragma once

#include "decode_context.h"
#include "deflate.h"
#include "qpx/codec.h"

namespace qpx {

// LZ77+rANS stream (method LZ77Rans) of width x height RGB8 pixels. Fails only for a side above
// 65535 (the header holds 16-bit sides), 4 GiB of pixels or more (the counts are 32-bit), or when the
// stream would be longer than `budget` bytes.
Result<EncodeResult> encode_lz77_rans(ByteSpan pixels, uint32_t width, uint32_t height, uint64_t budget = kNoBudget);

// Reads an LZ77+rANS stream; errors begin "LZ77+rANS: " (zlib's own read "zlib decompress: {}").
Result<DecodedImage> decode_lz77_rans(ByteSpan stream, const DecodeContext& ctx);

// What decode_lz77_rans holds (codec.h): the token block inflated as far as its cap, the literals,
// match lengths and distances it decodes (a byte, a byte and two bytes each: no more than the picture,
// which the counts the block opens with are checked against), and the picture.
DecodeMemory lz77_rans_memory(ByteSpan stream);

}  // namespace qpx
