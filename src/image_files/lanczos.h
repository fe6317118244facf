// Picture resizing with the Lanczos filter of support 3 (a = 3), separable: columns first into a small
// ring of float rows, then rows, so the full-height intermediate picture is never held.
#pragma once

#include <cstdint>

#include "image_files/pixel_buffers.h"

namespace qpx::app {

// The samples of a picture held elsewhere (by a decoder), width × height × channels bytes, rows top to
// bottom; read only while the resize runs.
struct PictureView {
    const uint8_t* samples = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t channels = 3;
};

// `picture` resized to new_width × new_height (each at least 1), same channels. When shrinking, the
// kernel widens with the scale so every source pixel contributes. Samples are rounded and clamped to
// 0 to 255; channels are filtered independently (alpha is not premultiplied). Throws std::bad_alloc
// when the output cannot be allocated. With a poll, each output row counts the samples it weighs; once
// the poll says stop no more rows are made (the caller, seeing stop->stopped(), drops the picture).
Picture resize_lanczos3(const PictureView& picture, uint32_t new_width, uint32_t new_height,
                        StopPoll* stop = nullptr);
Picture resize_lanczos3(const Picture& picture, uint32_t new_width, uint32_t new_height,
                        StopPoll* stop = nullptr);

// The most resize_lanczos3 holds at once for such a resize, the resized picture included: its output,
// the taps of both directions and the ring of filtered rows with the row being summed.
uint64_t resize_lanczos3_bytes(uint32_t width, uint32_t height, uint32_t new_width, uint32_t new_height,
                               uint8_t channels);

}  // namespace qpx::app
