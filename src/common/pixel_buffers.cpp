// The one converter between the two pixel orders.
#include "common/pixel_buffers.h"

#include <utility>

namespace qpx {

void swap_red_blue(std::span<uint8_t> pixels) {
    const size_t whole = pixels.size() / 4 * 4;
    for (size_t i = 0; i < whole; i += 4) std::swap(pixels[i], pixels[i + 2]);
}

}  // namespace qpx
