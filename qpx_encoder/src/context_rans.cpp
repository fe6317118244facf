// Placeholder until this component is built.
#include "context_rans.h"

#include "qpx/strf.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qpx {

Result<DecodedImage> decode_context_rans(ByteSpan stream, const DecodeContext& ctx) {
    return Error{"ContextRans: not built"};
}

}  // namespace qpx
