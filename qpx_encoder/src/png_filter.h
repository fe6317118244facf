// PNGFilter stream (0x8B), read only.
#pragma once

#include <optional>
#include <span>

#include "decoder.h"
#include "qpx/codec.h"

namespace qpx {

// Reads a PNGFilter stream.
Result<DecodedImage> decode_png_filter(ByteSpan stream, const DecodeContext& ctx);

}  // namespace qpx
