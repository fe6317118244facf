// Placeholder until this component is built.
#include "smart_dct.h"

#include "qpx/strf.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qpx {

Result<DecodedImage> decode_smart_dct(ByteSpan stream, const DecodeContext& ctx) {
    return Error{"SmartDCT: not built"};
}

}  // namespace qpx
