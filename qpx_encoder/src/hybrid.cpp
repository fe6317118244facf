// Placeholder until this component is built.
#include "hybrid.h"

#include "qpx/strf.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qpx {

Result<DecodedImage> decode_hybrid(ByteSpan stream, const DecodeContext& ctx) {
    return Error{"Hybrid: not built"};
}

}  // namespace qpx
