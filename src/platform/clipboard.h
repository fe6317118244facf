// The system clipboard as the capture's copy uses it: one picture offered in our own stream format,
// as a bitmap and as a PNG file.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/pixel_buffers.h"
#include "qpx/result.h"

namespace qpx::platform {

// Makes the PNG file of a picture given as B, G, R and an unused fourth byte per pixel (width x height
// x 4 bytes, top row first); the PNG is opaque. Error: why it could not be made. The platform layer
// writes no PNG itself: whoever offers a picture hands the maker in.
using PngMaker = std::function<Result<std::vector<uint8_t>>(std::span<const uint8_t> bgrx, uint32_t width,
                                                            uint32_t height)>;

struct ClipboardImage {
    std::vector<uint8_t> qpx_stream;  // offered byte for byte as "QPXImage"
    BgraBuffer bitmap;                // offered as a 32-bit top-down bitmap of the same picture
    // Makes the PNG offered as "image/png", when some program first asks for it (not at all when
    // none does); empty: no PNG is offered.
    PngMaker png = {};
};

// Owned by the platform layer for the life of the program: the clipboard keeps answering other
// programs' requests after the caller of offer() has gone.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Makes image the clipboard's content. Every format but the PNG is built before anything changes:
    // on failure the clipboard keeps what it had and the error says why, in Chinese ("剪贴板被占用",
    // ...). A PNG that cannot be made refuses only the request that asked for it.
    // Blocks until the clipboard has taken the image or refused it. Safe to call from any thread.
    virtual Status offer(ClipboardImage image) = 0;
};

}  // namespace qpx::platform
