// SmartDCT stream (0x8C), read only.
#pragma once

#include <optional>
#include <span>

#include "decoder.h"
#include "qpx/codec.h"

namespace qpx {

// Reads a SmartDCT stream.
Result<DecodedImage> decode_smart_dct(ByteSpan stream, const DecodeContext& ctx);

}  // namespace qpx
