// PNG encoding through libpng: an RGBA picture as an 8-bit RGBA PNG in memory (the viewer's enhanced
// picture). Every libpng call that can fail runs inside a small function whose frame holds no C++
// object, as in the reader.
#pragma once

#include <cstdint>

#include "image_files/pixel_buffers.h"
#include "qpx/result.h"

namespace qpx::app {

// The PNG file of `rgba` (width x height x 4 bytes, rows top to bottom): colour type RGBA, 8 bits,
// not interlaced. Errors: "PNG: empty picture" (a side of 0), "PNG: {} bytes for {}x{}" (a buffer of
// another length), "PNG: out of memory", or libpng's own text after "PNG: ".
Result<Bytes> encode_png(ByteSpan rgba, uint32_t width, uint32_t height);

}  // namespace qpx::app
