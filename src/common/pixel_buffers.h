// Pixel buffers shared by every layer: 8-bit, four bytes per pixel, rows top to bottom, back to back.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qpx {

// B, G, R and a fourth byte per pixel: the screen grab, the region capture, the whole-file QPX decoder.
// pixels holds exactly width x height x 4 bytes.
struct BgraBuffer {
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
};

// R, G, B, A per pixel: the viewer's pictures and textures. pixels holds exactly width x height x 4 bytes.
struct RgbaBuffer {
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
};

// RGBA pixels that someone else owns (an RgbaBuffer, or a picture shared with a worker), for readers.
struct RgbaView {
    std::span<const uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;

    RgbaView() = default;
    RgbaView(std::span<const uint8_t> rgba, uint32_t w, uint32_t h) : pixels(rgba), width(w), height(h) {}
    // Implicit, so that a buffer can be passed where a view is read.
    RgbaView(const RgbaBuffer& b) : pixels(b.pixels), width(b.width), height(b.height) {}
};

// Swaps the first and third byte of every whole four-byte pixel in place, so B, G, R, A becomes
// R, G, B, A and back; bytes after the last whole pixel stay as they are.
void swap_red_blue(std::span<uint8_t> pixels);

}  // namespace qpx
