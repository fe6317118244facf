// The system clipboard as the capture's copy uses it: one picture offered in our own stream format,
// as a bitmap and as a PNG file.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/pixel_buffers.h"
#include "qpx/codec.h"
#include "qpx/result.h"

namespace qpx::platform {

// Makes the PNG file of a picture given as B, G, R and an unused fourth byte per pixel (width x height
// x 4 bytes, top row first); the PNG is opaque. It runs on a thread of the clipboard's own and asks
// `stop` now and then; once that says so it ends with stopped_error(). Error: why it could not be
// made. The platform layer writes no PNG itself: whoever offers a picture hands the maker in.
using PngMaker = std::function<Result<std::vector<uint8_t>>(std::span<const uint8_t> bgrx, uint32_t width,
                                                            uint32_t height, const StopTest& stop)>;

struct ClipboardImage {
    std::vector<uint8_t> qpx_stream;  // offered byte for byte as "QPXImage"
    BgraBuffer bitmap;                // offered as a 32-bit top-down bitmap of the same picture
    // Makes the PNG offered as "image/png", from the bitmap's pixels, starting as soon as the
    // clipboard holds the image; empty: no PNG is offered.
    PngMaker png = {};
};

// Owned by the platform layer for the life of the program: the clipboard keeps answering other
// programs' requests after the caller of offer() has gone.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Makes image the clipboard's content. Every format but the PNG is built before anything changes:
    // on failure the clipboard keeps what it had and the error says why, in Chinese ("剪贴板被占用",
    // ...). The PNG is made beside the clipboard's answers to other requests, which never wait for it;
    // requests for it wait until it is made, and one that cannot be made refuses the requests that
    // waited for it alone. A PNG still being made for the previous content is stopped, not waited for.
    // Blocks until the clipboard has taken the image or refused it. Safe to call from any thread.
    virtual Status offer(ClipboardImage image) = 0;
    // Stops the PNG being made, if any, and returns at once: the requests waiting for it are refused,
    // and the content is offered without a PNG from then on (its other formats as before). For the
    // end of the program. Safe to call from any thread.
    virtual void stop_png() = 0;
};

}  // namespace qpx::platform
