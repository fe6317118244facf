// Placeholder until this component is built.
#include "color_cache.h"

#include "qpx/strf.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qpx {

bool color_cache_gate(ByteSpan pixels, uint32_t width, uint32_t height) {
    return false;
}

Result<EncodeResult> encode_color_cache_p14(ByteSpan pixels, uint32_t width, uint32_t height) {
    return Error{"ColorCacheP14: not built"};
}

Result<DecodedImage> decode_color_cache_p14(ByteSpan stream, const DecodeContext& ctx) {
    return Error{"ColorCacheP14: not built"};
}

}  // namespace qpx
