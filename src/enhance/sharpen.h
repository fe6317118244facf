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
//
// A filter works through the rows in bands of kSharpenBandRows, from the top, and asks its stop test
// before each band (a picture without interior is copied without asking): a test that says true stops
// the filter there, so a picture of any height can be given up within one band's time. The copying
// filters append their output band by band to a buffer the caller has reserved: a buffer that does not
// fit is the caller's error, and its memory is first touched band by band too (touching a large
// picture's pages takes longer than a band, and could not be stopped).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "qpx/codec.h"

namespace qpx::app {

// The filters take the codec's StopTest (qpx/codec.h): asked before each band, true stops the filter,
// an empty test never stops it.

// Rows per band: an 11000-pixel row takes well under a millisecond, so a band of the widest pictures
// the viewer holds stays far below the tenth of a second a stop may take.
inline constexpr uint32_t kSharpenBandRows = 16;

// The two copying filters clear `out` and append to it the filtered picture, as many bytes as `rgba`
// holds; reserve that room beforehand so the buffer never moves while it grows. The input is not
// changed. Each returns true when the whole picture was written, false when the stop test stopped it
// (`out` then holds the rows of the bands done before the stop). std::bad_alloc comes through when
// `out` has to grow beyond its room and cannot.

// v' = v + (v - blur) x 0.4.
bool light_unsharp_mask(std::span<const uint8_t> rgba, std::vector<uint8_t>& out, uint32_t width,
                        uint32_t height, const StopTest& stop = {});

// v' = v + (v - blur) x amount, amount 1.2 where the 3 x 3 green variance exceeds 500, 0.72 where it
// exceeds 100, else 0.24.
bool adaptive_sharpen(std::span<const uint8_t> rgba, std::vector<uint8_t>& out, uint32_t width,
                      uint32_t height, const StopTest& stop = {});

// In place, row by row from the top, left to right: where gx^2 + gy^2 > 900 (central green differences
// read from the buffer being changed), channel values above 128 gain 30 (at most 255) and the others
// lose 20 (at least 0). True when done, false when stopped (the rows of the bands before the stop are
// pushed, the others are not).
bool edge_contrast_push(std::span<uint8_t> rgba, uint32_t width, uint32_t height, const StopTest& stop = {});

}  // namespace qpx::app
