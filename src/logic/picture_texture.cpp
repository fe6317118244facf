// The tiles of a picture's texture.
#include "logic/picture_texture.h"

#include <algorithm>
#include <cmath>

namespace qpx::app {
namespace {

uint64_t integer_sqrt(uint64_t n) {
    // A double cannot hold every 64-bit integer exactly, so the root may be off by a little; the
    // two loops move it to the exact floor.
    auto r = static_cast<uint64_t>(std::sqrt(static_cast<double>(n)));
    while (r > 0 && r * r > n) --r;
    while ((r + 1) * (r + 1) <= n) ++r;
    return r;
}

}  // namespace

size_t PictureTexture::columns() const {
    // Rounds up, so a partial last cell counts: width 1000 with cell 300 gives 4 columns.
    return cell == 0 ? 0 : (size_t{width} + cell - 1) / cell;
}

size_t PictureTexture::rows() const {
    return cell == 0 ? 0 : (size_t{height} + cell - 1) / cell;
}

// Needs a planned, non-empty texture, as columns() divides here.
TextureTile PictureTexture::tile(size_t index) const {
    const auto column = static_cast<uint32_t>(index % columns()),
               row = static_cast<uint32_t>(index / columns());
    TextureTile t;
    t.x0 = column * cell;
    t.y0 = row * cell;
    // The last column and row are cut at the picture's edge.
    t.x1 = std::min(width, t.x0 + cell);
    t.y1 = std::min(height, t.y0 + cell);
    t.tx0 = t.x0 > 0 ? t.x0 - 1 : 0;
    t.ty0 = t.y0 > 0 ? t.y0 - 1 : 0;
    t.tx1 = t.x1 < width ? t.x1 + 1 : width;
    t.ty1 = t.y1 < height ? t.y1 + 1 : height;
    return t;
}

PictureTexture plan_texture(uint32_t width, uint32_t height, uint64_t frame_bytes, uint32_t max_side) {
    PictureTexture t;
    t.width = width;
    t.height = height;
    if (width == 0 || height == 0) return t;
    const uint32_t longer = std::max(width, height);
    if (longer <= max_side && uint64_t{width} * height * 4 <= frame_bytes) {
        t.cell = longer;
        return t;
    }
    // A tile is at most two texels wider than its cell.
    const uint64_t side = std::min<uint64_t>(integer_sqrt(frame_bytes / 4), max_side);
    // Two texels are left for the overlap: 4 MiB allow a side of 1024, so cells of 1022. The floor
    // of 3 keeps the cell at least 1.
    t.cell = static_cast<uint32_t>(std::max<uint64_t>(side, 3) - 2);
    return t;
}

}  // namespace qpx::app
