// PaethPredict stream (0x8A).
#pragma once

#include <optional>
#include <span>

#include "decoder.h"
#include "qpx/codec.h"

namespace qpx {

// PaethPredict stream, absent when it does not pay.
std::optional<EncodeResult> encode_paeth(ByteSpan pixels, uint32_t width, uint32_t height);

// Reads a PaethPredict stream.
Result<DecodedImage> decode_paeth(ByteSpan stream, const DecodeContext& ctx);

}  // namespace qpx
