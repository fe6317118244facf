// JPEG encoding through libjpeg: an RGBA picture as a baseline JPEG in memory, its alpha dropped (the
// viewer's enhanced picture saved under a .jpg name). Every libjpeg call that can fail runs inside a
// small function whose frame holds no C++ object, as in the reader.
#pragma once

#include <cstdint>

#include "image_files/pixel_buffers.h"
#include "qpx/result.h"

namespace qpx::app {

// The JPEG file of `rgba` (width × height × 4 bytes, rows top to bottom) at `quality` (1 to 100): the
// R, G, B of every pixel, alpha dropped (not blended), in libjpeg's default YCbCr 4:2:0. Errors: "JPEG:
// empty picture" (a side of 0), "JPEG: {} bytes for {}x{}" (a buffer of another length), "JPEG: out of
// memory", or libjpeg's own text after "JPEG: " (a side above 65500: "Maximum supported image
// dimension is 65500 pixels").
Result<Bytes> encode_jpeg(ByteSpan rgba, uint32_t width, uint32_t height, int quality);

}  // namespace qpx::app
