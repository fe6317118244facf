// Placeholder until this component is built.
#include "colorspace.h"

#include "qpx/strf.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qpx {

Result<EncodeResult> encode_predict14_subgreen(ByteSpan pixels, uint32_t width, uint32_t height) {
    return Error{"SubGreen: not built"};
}

Result<DecodedImage> decode_predict14_subgreen(ByteSpan stream, const DecodeContext& ctx) {
    return Error{"SubGreen: not built"};
}

Result<DecodedImage> decode_predict14_ycocg(ByteSpan stream, const DecodeContext& ctx) {
    return Error{"YCoCg: not built"};
}

}  // namespace qpx
