// Placeholder until this component is built.
#include "paeth_predict.h"

#include "qpx/strf.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qpx {

std::optional<EncodeResult> encode_paeth(ByteSpan pixels, uint32_t width, uint32_t height) {
    return std::nullopt;
}

Result<DecodedImage> decode_paeth(ByteSpan stream, const DecodeContext& ctx) {
    return Error{"Paeth: not built"};
}

}  // namespace qpx
