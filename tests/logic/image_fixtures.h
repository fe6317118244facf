// Image files made in memory for the batch tests: every format and pixel layout the converter reads,
// written by the formats' own libraries (no binary fixture is committed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qpx::test {

// 8-bit samples, `channels` per pixel, rows top to bottom.
struct Pixels {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t channels = 3;
    std::vector<uint8_t> samples;
};

// A deterministic picture with every sample distinct enough to catch swapped channels or rows.
Pixels pattern(uint32_t width, uint32_t height, uint8_t channels, uint32_t seed);

// The RGB8 picture a converter should make of it: alpha dropped, grey copied into R, G and B.
std::vector<uint8_t> as_rgb(const Pixels& p);

// PNG files. Grey (1 channel), RGB (3) or RGBA (4) at 8 bits per sample.
std::string png_file(const Pixels& p);
// RGB at 16 bits per sample: each sample v written as v * 257, so any scaling to 8 bits gives v back.
std::string png16_file(const Pixels& rgb);
// Palette PNG: every pixel an index into `palette` (RGB triples); `indices` one byte per pixel.
std::string palette_png_file(uint32_t width, uint32_t height, const std::vector<uint8_t>& palette,
                             const std::vector<uint8_t>& indices);

// JPEG files (lossy: compare with what the decoder makes of them). Grey from a 1-channel picture;
// CMYK from a 4-channel picture whose samples are taken as C, M, Y, K.
std::string jpeg_grey_file(const Pixels& grey);
std::string jpeg_cmyk_file(const Pixels& cmyk);

// A one-frame GIF with a 256-colour map (RGB triples) and one index per pixel.
std::string gif_file(uint32_t width, uint32_t height, const std::vector<uint8_t>& palette,
                     const std::vector<uint8_t>& indices);

// A 24-bit BMP, stored bottom-up with padded rows.
std::string bmp_file(const Pixels& rgb);

// A lossless WebP of an RGB picture.
std::string webp_file(const Pixels& rgb);

}  // namespace qpx::test
