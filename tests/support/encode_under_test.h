// The encoder the codec tests run: encode_image, or the sequential schedule when QPX_ENCODE_SEQUENTIAL
// is set (to anything but 0), so that the whole suite can be run against the reference encoder.
#pragma once

#include <cstdlib>
#include <string_view>

#include "lib.h"
#include "qpx/codec.h"

namespace qpx::test {

inline bool sequential_requested() {
    const char* v = std::getenv("QPX_ENCODE_SEQUENTIAL");
    return v != nullptr && *v != '\0' && std::string_view(v) != "0";
}

// Encodes with the process's tuning values.
inline Result<EncodeResult> encode_under_test(ByteSpan pixels, uint32_t width, uint32_t height, EncodePreset preset) {
    if (!sequential_requested()) return encode_image(pixels, width, height, preset);
    return encode_image_tuned(pixels, width, height, preset, codec_tuning().load(), Schedule::Sequential);
}

}  // namespace qpx::test
