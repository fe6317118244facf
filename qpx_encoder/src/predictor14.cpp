// Placeholder until this component is built.
#include "predictor14.h"

#include "qpx/strf.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qpx {

Result<EncodeResult> encode_predict14(ByteSpan pixels, uint32_t width, uint32_t height) {
    return Error{"Predict14: not built"};
}

Result<DecodedImage> decode_predict14(ByteSpan stream, const DecodeContext& ctx) {
    return Error{"Predict14: not built"};
}

}  // namespace qpx
