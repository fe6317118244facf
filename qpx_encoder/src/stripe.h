// Striped layout (version 6, flags 0x40): stripes of 256 rows, vertical difference, zlib.
#pragma once

#include <optional>
#include <span>

#include "decoder.h"
#include "qpx/codec.h"

namespace qpx {

// The striped stream of an image of any size (method DeltaZlib).
Result<EncodeResult> encode_stripe_full(ByteSpan pixels, uint32_t width, uint32_t height, uint8_t preset_tag, uint8_t quality);

// Reads a whole striped stream.
Result<DecodedImage> decode_striped(ByteSpan stream, const DecodeContext& ctx);

}  // namespace qpx
