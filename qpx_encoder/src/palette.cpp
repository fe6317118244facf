// Placeholder until this component is built.
#include "palette.h"

#include "qpx/strf.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qpx {

std::optional<EncodeResult> encode_palette(ByteSpan pixels, uint32_t width, uint32_t height) {
    return std::nullopt;
}

Result<DecodedImage> decode_palette(ByteSpan stream, const DecodeContext& ctx) {
    return Error{"Palette: not built"};
}

}  // namespace qpx
