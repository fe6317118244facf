// Placeholder until this component is built.
#include "subpal.h"

#include "qpx/strf.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qpx {

std::optional<EncodeResult> encode_subpal(ByteSpan pixels, uint32_t width, uint32_t height) {
    return std::nullopt;
}

Result<DecodedImage> decode_subpal(ByteSpan stream, const DecodeContext& ctx) {
    return Error{"SubPalette: not built"};
}

}  // namespace qpx
