// WebP decoding through libwebp: the size alone, or the picture as RGB (no alpha) or RGBA, lossy and
// lossless alike; of an animation, the first frame on its canvas.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "image_files/lanczos.h"
#include "image_files/memory_limits.h"
#include "image_files/pixel_buffers.h"
#include "qpx/result.h"

namespace qpx::app {

struct WebPInfo {
    uint32_t width = 0, height = 0;
    bool has_alpha = false;
    bool animated = false;
};

// The bitstream's features. Fails with webp_status_text of libwebp's status.
Result<WebPInfo> read_webp_info(ByteSpan bytes);

// The picture (3 channels, or 4 with alpha or animation), checked against `limit` and the budget before
// anything is allocated. Fails with webp_status_text or "cannot decode the animation".
Result<Picture> decode_webp(ByteSpan bytes, uint64_t limit, const MemoryBudget& budget);

// An animation's first frame handed to `use` on the frame decoder's own canvas (R, G, B, A at the
// canvas's size) instead of copied out of it, for a caller that keeps a reduced copy only. Checked as
// decode_webp checks an animation (the canvas and a picture of its size); fails as decode_webp.
Status read_webp_first_frame(ByteSpan bytes, uint64_t limit, const MemoryBudget& budget,
                             const std::function<void(const PictureView& frame)>& use);

// One text per libwebp status code (VP8StatusCode).
std::string webp_status_text(int status);

}  // namespace qpx::app
