// WebP encoding through libwebp: an RGBA picture as a lossless WebP in memory (the viewer's enhanced
// picture saved under a .webp name).
#pragma once

#include <cstdint>

#include "image_files/pixel_buffers.h"
#include "qpx/result.h"

namespace qpx::app {

// The lossless WebP file of `rgba` (width × height × 4 bytes, rows top to bottom), every pixel kept
// exactly, the colour under a transparent pixel too. Errors: "WebP: empty picture", "WebP: {} bytes for
// {}x{}", "WebP: {}x{} is larger than a WebP can be (16383 a side)", or the encoder's failure after
// "WebP: " ("out of memory", ...).
Result<Bytes> encode_webp_lossless(ByteSpan rgba, uint32_t width, uint32_t height);

}  // namespace qpx::app
