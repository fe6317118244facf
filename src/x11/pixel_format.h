// Conversion between a TrueColor X image's pixel layout and B, G, R, 255 pixels, in both directions
// (the screen grab reads, the overlay writes). Pure functions: no X types, no server.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/pixel_buffers.h"
#include "qpx/result.h"

namespace qpx::platform {

// How a ZPixmap image stores its pixels (the fields of an XImage that matter here).
struct PixelLayout {
    uint32_t bits_per_pixel = 32;  // 16, 24 or 32
    uint32_t bytes_per_line = 0;
    bool msb_first = false;  // the pixel's bytes stored most significant first
    uint32_t red_mask = 0, green_mask = 0, blue_mask = 0;  // contiguous, non-overlapping, 1 to 16 bits each
};

// Ok when the converters below handle layout for a picture width pixels wide; else the reason
// ("Unsupported screen format: ...").
Status check_layout(const PixelLayout& layout, uint32_t width);

// The image's pixels as B, G, R, 255 (each channel scaled to 0..255, rounded). data must hold
// bytes_per_line x height bytes. Errors: a layout check_layout refuses, data too short, no memory.
Result<BgraBuffer> unpack_pixels(const PixelLayout& layout, const uint8_t* data, size_t size, uint32_t width,
                                 uint32_t height);

// picture's pixels in layout (bytes_per_line x height bytes into out, which must hold that many),
// each colour channel first mapped through curve. The layout must pass check_layout.
void pack_pixels(const PixelLayout& layout, const BgraBuffer& picture, const std::array<uint8_t, 256>& curve,
                 uint8_t* out);

// One colour as a pixel value of layout (for drawing).
uint32_t pack_colour(const PixelLayout& layout, uint8_t r, uint8_t g, uint8_t b);

}  // namespace qpx::platform
