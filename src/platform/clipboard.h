// The system clipboard as the capture's copy uses it: one picture offered in our own stream format,
// as a bitmap and as a PNG file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/pixel_buffers.h"
#include "qpx/codec.h"
#include "qpx/result.h"

namespace qpx::platform {

// Makes one format of a picture given as B, G, R and an unused fourth byte per pixel (width x height
// x 4 bytes, top row first). It runs on a thread of the clipboard's own and asks `stop` now and then;
// once that says so it ends with stopped_error(). Error: why it could not be made. The platform layer
// encodes nothing itself: whoever offers a picture hands the makers in.
using FormatMaker = std::function<Result<std::vector<uint8_t>>(std::span<const uint8_t> bgrx, uint32_t width,
                                                               uint32_t height, const StopTest& stop)>;

struct ClipboardImage {
    BgraBuffer bitmap;  // offered as a 32-bit top-down bitmap from the start; the makers read its pixels
    // Makes the QPX stream offered byte for byte as "QPXImage". Required.
    FormatMaker stream;
    // Makes the opaque PNG offered as "image/png"; empty: no PNG is offered.
    FormatMaker png = {};
};

// Owned by the platform layer for the life of the program: the clipboard keeps answering other
// programs' requests after the caller of offer() has gone.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Makes image the clipboard's content: the clipboard is taken with the bitmap built, and the
    // stream and the PNG are made from then on, beside the answers to other requests, which never
    // wait for them. A request for one of them waits until it is made. A stream that cannot be made
    // refuses the requests that waited for it and is offered no more (take_failure() says why); a PNG
    // that cannot be made refuses them too, and the next request for it tries again. What is still
    // being made for the previous content is stopped, not waited for, and its waiting requests are
    // refused. On failure the clipboard keeps what it had and the error says why, in Chinese
    // ("剪贴板被占用", ...). Blocks until the clipboard has taken the image or refused it, never for a
    // maker. Safe to call from any thread; the clipboard's own thread, which answers the requests and
    // which an offer starts when none runs, takes the offering thread's priority, so offer from a
    // thread at the window's (the makers lower themselves).
    virtual Status offer(ClipboardImage image) = 0;
    // Stops what is still being made (the stream, the PNG) and returns at once: the requests waiting
    // for it are refused, and the content is offered without it from then on (what was made stays).
    // For the end of the program. Safe to call from any thread.
    virtual void stop_making() = 0;
    // True while a maker has not returned yet, stopped or not. The stream's encoder asks no stop test,
    // so a stopped stream still runs to its end: the program's end does not wait for it.
    virtual bool making() = 0;
    // Why the content's stream could not be made, once per such failure; nothing when none happened
    // since the last call. Stopped makers are not failures. Safe to call from any thread.
    virtual std::optional<std::string> take_failure() = 0;
};

}  // namespace qpx::platform
