// PNG encoding through libpng: an RGBA picture as an 8-bit RGBA PNG in memory (the viewer's enhanced
// picture), and a screen region as an opaque RGB PNG made for speed (the clipboard's copy). Every
// libpng call that can fail runs inside a small function whose frame holds no C++ object, as in the
// reader.
#pragma once

#include <cstdint>

#include "image_files/pixel_buffers.h"
#include "qpx/codec.h"
#include "qpx/result.h"

namespace qpx::app {

// The PNG file of `rgba` (width x height x 4 bytes, rows top to bottom): colour type RGBA, 8 bits,
// not interlaced, libpng's default compression. Errors: "PNG: empty picture" (a side of 0), "PNG: {}
// bytes for {}x{}" (a buffer of another length), "PNG: out of memory", or libpng's own text after
// "PNG: ".
Result<Bytes> encode_png(ByteSpan rgba, uint32_t width, uint32_t height);

// The PNG file of `bgrx` (B, G, R and an unused fourth byte per pixel, width x height x 4 bytes, rows
// top to bottom): colour type RGB, 8 bits, so it is opaque. Made for speed, as screenshots want it:
// zlib level 1 and the Up filter on every row. `stop` is asked after every row; when it says so the
// encode ends with stopped_error(). Errors: those of encode_png.
Result<Bytes> encode_screen_png(ByteSpan bgrx, uint32_t width, uint32_t height, const StopTest& stop = {});

}  // namespace qpx::app
