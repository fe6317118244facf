// PaethPredict stream (0x8A).
#pragma once

#include <optional>
#include <span>

#include "decode_context.h"
#include "deflate.h"
#include "qpx/codec.h"

namespace qpx {

// PaethPredict stream, absent when it does not pay: the shortest of the four filters' streams (the
// first on equal length), with its statistics line on standard error.
std::optional<EncodeResult> encode_paeth(ByteSpan pixels, uint32_t width, uint32_t height);

// The stream of one filter (0..3), absent when its payload plus 12 bytes does not beat the raw size,
// for a side below 2 or above 65535, or when the stream would be longer than `budget` bytes.
std::optional<EncodeResult> encode_paeth_filter(ByteSpan pixels, uint32_t width, uint32_t height, uint8_t filter,
                                                uint64_t budget = kNoBudget);

// The "[PaethPredict]" statistics line of the stream the candidate keeps.
void report_paeth(const EncodeResult& chosen, uint32_t width, uint32_t height);

// Reads a PaethPredict stream.
Result<DecodedImage> decode_paeth(ByteSpan stream, const DecodeContext& ctx);

// What decode_paeth holds (codec.h): the picture and its residual rows (all of them inflated whole up
// to the whole-inflation allowance, else one row), or nothing of the picture's size when the payload
// cannot inflate to its residuals.
DecodeMemory paeth_memory(ByteSpan stream);

}  // namespace qpx
