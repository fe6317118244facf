// GIF encoding through giflib: an RGBA picture as a one-frame GIF in memory (the viewer's enhanced
// picture saved under a .gif name).
#pragma once

#include <cstdint>

#include "image_files/pixel_buffers.h"
#include "qpx/result.h"

namespace qpx::app {

// The GIF file of `rgba` (width × height × 4 bytes, rows top to bottom): one frame filling a screen of
// the picture's size, its colour table as small as the colours allow. Pixels of alpha below 128 are
// transparent (one index of the table); the others are opaque. A picture of at most 256 colours (the
// transparent one counted) keeps every colour exactly; one of more is reduced to 256 colours by
// giflib's median cut (GifQuantizeBuffer), transparency included, without dithering. Errors: "GIF: empty
// picture", "GIF: {} bytes for {}x{}", "GIF: {}x{} is larger than a GIF can be (65535 a side)", "GIF: out
// of memory", or giflib's own text after "GIF: ".
Result<Bytes> encode_gif(ByteSpan rgba, uint32_t width, uint32_t height);

}  // namespace qpx::app
