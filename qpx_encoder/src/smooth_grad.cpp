// Placeholder until this component is built.
#include "smooth_grad.h"

#include "qpx/strf.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qpx {

std::optional<EncodeResult> encode_smooth_grad(ByteSpan pixels, uint32_t width, uint32_t height) {
    return std::nullopt;
}

Result<DecodedImage> decode_smooth_grad(ByteSpan stream, const DecodeContext& ctx) {
    return Error{"SmoothGrad: not built"};
}

}  // namespace qpx
