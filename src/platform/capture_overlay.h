// The full-screen capture overlay: a frozen picture of the primary monitor on which the user drags a
// region and then confirms, copies or cancels it; and the crop of the chosen region.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/pixel_buffers.h"
#include "qpx/result.h"

namespace qpx::platform {

enum class OverlayAction : uint8_t {
    Confirm,  // the OK button or Enter
    Copy,     // the Copy button
    Cancel,   // Esc, the Cancel button or the toolbar row outside OK and Copy; also a stop request
};

// The drag as the overlay saw it, in picture pixels: where it began and where it is or ended. Either
// point can lie outside the picture (the pointer may leave the monitor while it is grabbed).
struct OverlaySelection {
    int32_t start_x = 0, start_y = 0;
    int32_t end_x = 0, end_y = 0;
};

struct OverlayOutcome {
    OverlayAction action = OverlayAction::Cancel;
    OverlaySelection selection;
};

class CaptureOverlay {
public:
    virtual ~CaptureOverlay() = default;
    // Shows picture over the whole primary monitor and runs the overlay's own event loop on the calling
    // thread until the user confirms, copies or cancels, or until stop becomes true (looked at every
    // 100 ms or sooner; gives Cancel). One overlay at a time per process. The overlay is gone and every
    // grab released when this returns, whatever the outcome. Errors: "No screen" (no display),
    // "截图窗口创建失败 (error {})", "按键抓取失败 (status {})", "鼠标抓取失败 (status {})", a picture
    // that does not fit the screen, an X error, or a lost display connection.
    virtual Result<OverlayOutcome> run(const BgraBuffer& picture, const std::atomic<bool>& stop) = 0;
};

// A rectangle of whole pixels inside a picture.
struct PixelRect {
    uint32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
};

// The pixels the selection spans (left = the smaller x, width = |end_x - start_x|, the same
// vertically), limited to a picture of width x height. Either size can come out 0.
PixelRect clamp_selection(const OverlaySelection& selection, uint32_t width, uint32_t height);

// rect's pixels of picture as a picture of their own. Errors: a picture whose pixels do not number
// width x height x 4, a rect that does not lie within the picture, or no memory.
Result<BgraBuffer> crop_picture(const BgraBuffer& picture, const PixelRect& rect);

// The same crop made in the picture's own memory, which it takes: no pixels are allocated, so a large
// region is cropped at once (the first writes to fresh memory cost more than the copy). A rect that
// keeps less than half of the picture's bytes is then moved to a buffer of its own size, so the
// picture's memory is not held for it. Errors: those of crop_picture; the picture is then left as
// it was.
Result<BgraBuffer> crop_picture_in_place(BgraBuffer&& picture, const PixelRect& rect);

}  // namespace qpx::platform
