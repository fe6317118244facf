// ContextRans stream (0x9B), read only: the RGB bytes, deflated, optionally as an rANS block.
#pragma once

#include "decode_context.h"
#include "qpx/codec.h"

namespace qpx {

// Reads a ContextRans stream (method RawZlib); errors begin "ContextRans: ", "ContextRans zlib: " or
// "ContextRans rANS: ".
Result<DecodedImage> decode_context_rans(ByteSpan stream, const DecodeContext& ctx);

// What decode_context_rans holds (codec.h): the inflated payload, held whole while the picture is made
// from it (a rANS block, whose symbols are read backwards from its end, as far as the longest block for
// W x H x 3 symbols; RGB bytes as far as W x H x 3), and the picture, into which the symbols go.
DecodeMemory context_rans_memory(ByteSpan stream);

}  // namespace qpx
