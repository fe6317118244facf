// Placeholder until this component is built.
#include "png_filter.h"

#include "qpx/strf.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qpx {

Result<DecodedImage> decode_png_filter(ByteSpan stream, const DecodeContext& ctx) {
    return Error{"PNGFilter: not built"};
}

}  // namespace qpx
