// ContextRans stream (0x9B), read only: the RGB bytes, deflated, optionally as an rANS block.
#pragma once

#include "decode_context.h"
#include "qpx/codec.h"

namespace qpx {

// Reads a ContextRans stream (method RawZlib); errors begin "ContextRans: ", "ContextRans zlib: " or
// "ContextRans rANS: ".
Result<DecodedImage> decode_context_rans(ByteSpan stream, const DecodeContext& ctx);

// What decode_context_rans holds (codec.h): the picture, into which the symbols or the RGB bytes go
// straight, and beside it a rANS block inflated whole (as far as the longest block for W x H x 3
// symbols), held while its symbols are read backwards from its end.
DecodeMemory context_rans_memory(ByteSpan stream);

}  // namespace qpx
