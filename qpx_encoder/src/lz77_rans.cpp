// Placeholder until this component is built.
#include "lz77_rans.h"

#include "qpx/strf.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qpx {

Result<EncodeResult> encode_lz77_rans(ByteSpan pixels, uint32_t width, uint32_t height) {
    return Error{"LZ77+rANS: not built"};
}

Result<DecodedImage> decode_lz77_rans(ByteSpan stream, const DecodeContext& ctx) {
    return Error{"LZ77+rANS: not built"};
}

}  // namespace qpx
