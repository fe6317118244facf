// PNGFilter stream (0x8B), read only: one filter type per row and one zlib stream of filtered bytes.
#pragma once

#include "decode_context.h"
#include "qpx/codec.h"

namespace qpx {

// Reads a PNGFilter stream (method PNGFilter with the image's width and height). Errors: "Truncated
// PNG filter data", "Invalid PNG filter dimensions", "PNG filter zlib: {}", "Decompressed too short:
// {} < {}".
Result<DecodedImage> decode_png_filter(ByteSpan stream, const DecodeContext& ctx);

// What decode_png_filter holds (codec.h): its payload inflated as far as the picture, which it becomes.
DecodeMemory png_filter_memory(ByteSpan stream);

}  // namespace qpx
