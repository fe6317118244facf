// GIF decoding through giflib: the logical screen size alone, or the first frame composed onto a
// transparent canvas of that size (RGBA), whole or sampled onto a smaller one. Later frames are never
// read, and the frame's rows only as far as the screen shows them: pixels outside the screen are dropped
// as they are decoded, and the reading stops once every row still to come lies below the screen.
#pragma once

#include <cstdint>
#include <string>

#include "image_files/memory_limits.h"
#include "image_files/pixel_buffers.h"
#include "qpx/result.h"
#include "qpx/stop_poll.h"

namespace qpx::app {

struct GifSize {
    uint32_t width = 0, height = 0;
};

// The logical screen size. Fails with the giflib error's text (gif_error_text) or "image has no size".
Result<GifSize> read_gif_size(ByteSpan bytes);

// The first frame on the screen-sized canvas: pixels outside the frame and of its transparent index
// stay 0 in all four bytes; an index beyond the colour map is opaque black. Checks width × height × 4
// against `limit` and the budget before the canvas is allocated, and likewise the frame's rows to be
// read (the rows down to the screen's bottom, every row when interlaced) before any is read. Fails with
// the texts of read_gif_size, "no colour map", "no image in the file", "Frame too large: {w}x{h},
// reading {rows} rows needs {bytes} bytes, limit {limit}", a giflib error's text, or, where giflib says
// "image is defective", "image is defective: the LZW data ended" (its blocks or its end code come before
// the rows shown; "...: the frame is larger than its screen" when the frame is) or "image is defective:
// an LZW code not yet defined". The canvas (zeroed a step at a time), each row read and each extension
// block count on `stop`, which is asked between them: stopped_error() once it says stop.
Result<Picture> decode_gif(ByteSpan bytes, uint64_t limit, const MemoryBudget& budget,
                           StopPoll* stop = nullptr);

// The first frame sampled onto a width × height picture (at most the screen's size, RGBA) without a
// screen-sized canvas: each of the frame's rows is read once, and target pixel (i, j) shows screen pixel
// (⌊(2i + 1) × SW / (2 × width)⌋, ⌊(2j + 1) × SH / (2 × height)⌋), 0 in all four bytes outside the frame
// and at its transparent index. The target is checked against the allocation limit and the budget, the
// frame's rows against the allocation limit as in decode_gif. Fails and stops as decode_gif.
Result<Picture> decode_gif_sampled(ByteSpan bytes, uint32_t width, uint32_t height,
                                   const MemoryBudget& budget, StopPoll* stop = nullptr);

// One text per giflib error code (D_GIF_ERR_*); "error {code}" for a code giflib does not define.
std::string gif_error_text(int code);

}  // namespace qpx::app
