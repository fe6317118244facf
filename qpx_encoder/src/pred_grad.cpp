// Placeholder until this component is built.
#include "pred_grad.h"

#include "qpx/strf.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qpx {

Result<EncodeResult> encode_pred_grad_v7(ByteSpan pixels, uint32_t width, uint32_t height) {
    return Error{"PredGradV7: not built"};
}

Result<DecodedImage> decode_pred_grad_v7(ByteSpan stream, const DecodeContext& ctx) {
    return Error{"PredGradV7: not built"};
}

}  // namespace qpx
