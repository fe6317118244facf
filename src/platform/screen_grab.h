// Grabbing the primary monitor's pixels (the capture's frozen picture, the self-test's grab check).
#pragma once

#include "common/pixel_buffers.h"
#include "qpx/result.h"

namespace qpx::platform {

class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;
    // The primary monitor as B, G, R, 255 per pixel, rows top to bottom, or an error text: "No screen"
    // when there is no display or no monitor, otherwise a text naming what failed (an X error, an
    // unsupported pixel format, memory). A failed grab is never a black picture.
    virtual Result<BgraBuffer> grab_primary() = 0;
};

}  // namespace qpx::platform
