// ContextRans stream (0x9B), read only: the RGB bytes, deflated, optionally as an rANS block.
#pragma once

#include "decode_context.h"
#include "qpx/codec.h"

namespace qpx {

// Reads a ContextRans stream (method RawZlib); errors begin "ContextRans: ", "ContextRans zlib: " or
// "ContextRans rANS: ".
Result<DecodedImage> decode_context_rans(ByteSpan stream, const DecodeContext& ctx);

}  // namespace qpx
