// A picture's texture as a grid of tiles. Making a texture costs time in proportion to its bytes (under
// software rendering its memory is filled as it is made), so a picture of more than a frame's worth is
// made a few tiles a frame and drawn once every tile is made; a smaller one is a single tile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/textures.h"

namespace qpx::app {

// The most bytes of texture a frame makes: under software rendering on a busy machine 4 MiB take up to
// some 50 ms, so a frame that makes them, drawing included, keeps well within a quarter of a second.
inline constexpr uint64_t kTextureBytesPerFrame = uint64_t{4} << 20;

// One tile: the cell of the source it draws, [x0, x1) × [y0, y1), and the texels it holds, [tx0, tx1) ×
// [ty0, ty1): the cell and, on each side where a neighbour lies, one texel of it, so that filtering
// across a cell's edge blends the two sides as one texture would.
struct TextureTile {
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint32_t tx0 = 0, ty0 = 0, tx1 = 0, ty1 = 0;
};

struct PictureTexture {
    uint32_t width = 0, height = 0;          // the source's size: the picture's, or its reduced copy's
    uint32_t cell = 0;                       // a cell's side; 0 when no texture is planned
    std::vector<platform::TextureId> tiles;  // made so far, row by row, left to right

    size_t columns() const;
    size_t rows() const;
    size_t tile_count() const { return columns() * rows(); }
    bool whole() const { return cell != 0 && tiles.size() == tile_count(); }
    bool empty() const { return tiles.empty(); }
    // The tile at `index` (below tile_count()).
    TextureTile tile(size_t index) const;
};

// The texture planned for a width × height source (no tile made yet): a single tile when the source fits
// one texture of at most `frame_bytes` bytes and `max_side` a side; else square cells of the largest side
// whose tiles, with their overlap, fit both.
PictureTexture plan_texture(uint32_t width, uint32_t height, uint64_t frame_bytes, uint32_t max_side);

}  // namespace qpx::app
