// WebP decoding through libwebp: the size alone, or the picture as RGB (no alpha) or RGBA, lossy and
// lossless alike; of an animation, the first frame on its canvas.
//
// The bitstream is handed to libwebp's incremental decoder a piece at a time (kWebPPiece bytes, never
// copied), and the caller's stop is asked between pieces: the rows a piece gives are what libwebp
// decodes without a look at the stop. An animation's first frame is decoded the same way, by the
// demuxer's frame bitstream, into a transparent canvas of the reader's own, as libwebp's frame
// decoder composes a first frame (no blending, the frame at its offset): one canvas, the picture
// itself, where the frame decoder would hold two beside it.
#pragma once

#include <cstdint>
#include <string>

#include "image_files/memory_limits.h"
#include "image_files/pixel_buffers.h"
#include "qpx/result.h"
#include "qpx/stop_poll.h"

namespace qpx::app {

struct WebPInfo {
    uint32_t width = 0, height = 0;
    bool has_alpha = false;
    bool animated = false;
};

// Bytes of the bitstream handed to libwebp between two looks at the stop. Where every piece carries
// picture data (photos, drawings), a piece gives at most a few milliseconds of rows; a picture whose
// rows cost (next to) no bits (one colour, lossy or lossless) comes in a single piece whatever its size.
inline constexpr size_t kWebPPiece = 1024;

// The bitstream's features. Fails with webp_status_text of libwebp's status.
Result<WebPInfo> read_webp_info(ByteSpan bytes);

// The picture (3 channels, or 4 with alpha or animation), checked against `limit` and the budget before
// anything is allocated: an animation's canvas is the picture. Fails with webp_status_text of libwebp's
// status ("not enough data (file truncated)" for a bitstream that ends before its picture does) or, for
// an animation whose structure the demuxer refuses or whose canvas differs from the size read,
// "cannot decode the animation". The picture and the rows libwebp gives count on `stop`, which is asked
// between pieces of the bitstream: stopped_error() once it says stop.
Result<Picture> decode_webp(ByteSpan bytes, uint64_t limit, const MemoryBudget& budget,
                            StopPoll* stop = nullptr);

// One text per libwebp status code (VP8StatusCode).
std::string webp_status_text(int status);

}  // namespace qpx::app
