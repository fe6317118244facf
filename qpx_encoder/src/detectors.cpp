// Placeholder until this component is built.
#include "detectors.h"

#include "qpx/strf.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qpx {

std::optional<EncodeResult> encode_solid(ByteSpan pixels, uint32_t width, uint32_t height) {
    return std::nullopt;
}

std::optional<EncodeResult> encode_repeat_row(ByteSpan pixels, uint32_t width, uint32_t height) {
    return std::nullopt;
}

std::optional<EncodeResult> encode_linear_grad2d(ByteSpan pixels, uint32_t width, uint32_t height, uint8_t tolerance) {
    return std::nullopt;
}

Result<DecodedImage> decode_solid(ByteSpan stream, const DecodeContext& ctx) {
    return Error{"Solid: not built"};
}

Result<DecodedImage> decode_repeat_row(ByteSpan stream, const DecodeContext& ctx) {
    return Error{"RepeatRow: not built"};
}

Result<DecodedImage> decode_linear_grad2d(ByteSpan stream, const DecodeContext& ctx) {
    return Error{"LinearGrad2D: not built"};
}

}  // namespace qpx
