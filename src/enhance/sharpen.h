// The sharpening filters of the enhancement: a light unsharp mask for photos, and for text and
// screenshots an adaptive sharpen (its strength from the local green variance) followed by a contrast
// push on strong edges.
//
// All three work on RGBA8 pictures (rows top to bottom, exactly width x height x 4 bytes), change only
// the interior pixels (1 <= x <= width - 2, 1 <= y <= height - 2) and each of R, G and B by one formula,
// and never alpha; a picture under 3 pixels wide or high (or a buffer too short for its size) passes
// unchanged. Blur is the 3 x 3 kernel
// [1 2 1; 2 4 2; 1 2 1] / 16 of the input channel. Arithmetic is single precision; every written value
// is clamped to 0..255 and truncated toward zero.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qpx::app {

// v' = v + (v - blur) x 0.4. Returns a new buffer; throws std::bad_alloc when it cannot be allocated.
std::vector<uint8_t> light_unsharp_mask(std::span<const uint8_t> rgba, uint32_t width, uint32_t height);

// v' = v + (v - blur) x amount, amount 1.2 where the 3 x 3 green variance exceeds 500, 0.72 where it
// exceeds 100, else 0.24. Returns a new buffer; throws std::bad_alloc when it cannot be allocated.
std::vector<uint8_t> adaptive_sharpen(std::span<const uint8_t> rgba, uint32_t width, uint32_t height);

// In place, row by row from the top, left to right: where gx^2 + gy^2 > 900 (central green differences
// read from the buffer being changed), channel values above 128 gain 30 (at most 255) and the others
// lose 20 (at least 0).
void edge_contrast_push(std::span<uint8_t> rgba, uint32_t width, uint32_t height);

}  // namespace qpx::app
