// The input check of the compact-stream coders: a compact header holds each side in 16 bits, so wider
// or higher images get no stream from them (the encode entry goes on with its other candidates).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framing.h"
#include "qpx/codec.h"
#include "qpx/strf.h"

namespace qpx {

// True when `pixels` holds exactly width x height RGB pixels and both sides lie in 1..65535.
inline bool fits_compact_stream(ByteSpan pixels, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || exceeds_compact_sides(width, height)) return false;
    return uint64_t(width) * height * 3 == pixels.size();
}

// The same as a status whose text begins with the coder's name.
inline Status check_compact_input(std::string_view kind, ByteSpan pixels, uint32_t width, uint32_t height) {
    if (fits_compact_stream(pixels, width, height)) return {};
    return Error{strf("{}: cannot code {} bytes as a {}x{} compact stream (sides 1 to 65535)", kind, pixels.size(),
                      width, height)};
}

}  // namespace qpx
