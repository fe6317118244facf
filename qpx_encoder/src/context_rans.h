// ContextRans stream (0x9B), read only.
#pragma once

#include <optional>
#include <span>

#include "decoder.h"
#include "qpx/codec.h"

namespace qpx {

// Reads a ContextRans stream (method RawZlib).
Result<DecodedImage> decode_context_rans(ByteSpan stream, const DecodeContext& ctx);

}  // namespace qpx
