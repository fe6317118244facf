// Hybrid stream (0xFC), read only: an embedded stream plus DCT blocks.
#pragma once

#include <optional>
#include <span>

#include "decoder.h"
#include "qpx/codec.h"

namespace qpx {

// Reads a Hybrid stream; embedded streams are read one level deeper.
Result<DecodedImage> decode_hybrid(ByteSpan stream, const DecodeContext& ctx);

}  // namespace qpx
