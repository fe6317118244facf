// Placeholder until this component is built.
#include "dct.h"

#include "qpx/strf.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qpx {

std::optional<EncodeResult> encode_dct(ByteSpan pixels, uint32_t width, uint32_t height, std::span<const uint8_t> qualities, double smoothness) {
    return std::nullopt;
}

Result<DecodedImage> decode_dct(ByteSpan stream, const DecodeContext& ctx) {
    return Error{strf("Full DCT decode not yet implemented for marker 0x{:02X}", stream[4])};
}

}  // namespace qpx
