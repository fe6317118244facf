// Placeholder until this component is built.
#include "smart_blocks.h"

#include "qpx/strf.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qpx {

std::optional<EncodeResult> encode_smart_blocks(ByteSpan pixels, uint32_t width, uint32_t height, uint8_t quality, double smoothness) {
    return std::nullopt;
}

Result<DecodedImage> decode_smart_blocks(ByteSpan stream, const DecodeContext& ctx) {
    return Error{"SmartBlocks: not built"};
}

}  // namespace qpx
