// Placeholder until this component is built.
#include "stripe.h"

#include "qpx/strf.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qpx {

Result<EncodeResult> encode_stripe_full(ByteSpan pixels, uint32_t width, uint32_t height, uint8_t preset_tag, uint8_t quality) {
    return Error{"Striped layout: not built"};
}

Result<DecodedImage> decode_striped(ByteSpan stream, const DecodeContext& ctx) {
    return Error{"StripeDecoder open: not built"};
}

}  // namespace qpx
