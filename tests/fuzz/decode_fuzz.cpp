// Fuzz target: decode_image must return a value or an error for any bytes, never crash, and never
// return an image whose buffer disagrees with its size.
#include <cstdint>
#include <cstdlib>

#include "qpx/codec.h"

namespace {
constexpr uint64_t kFuzzDecodeLimit = uint64_t{256} << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto r = qpx::decode_image(qpx::ByteSpan(data, size), kFuzzDecodeLimit);
    if (r) {
        const uint64_t expected = uint64_t(r->width) * r->height * 3;
        if (r->pixels.size() != expected || expected > kFuzzDecodeLimit) std::abort();
    } else if (r.error().empty()) {
        std::abort();  // every failure carries a text
    }
    return 0;
}
