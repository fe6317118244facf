// The tiles of a picture's texture: one tile for a picture within a frame's bytes and the largest
// texture, else a grid of square cells; the cells cover the picture once, and every tile keeps within
// both limits while holding one texel of each neighbour.
#include "logic/picture_texture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace qpx::app {
namespace {

struct Plan {
    const char* name;
    uint32_t width, height;
    uint64_t frame_bytes;
    uint32_t max_side;
    uint32_t cell;
    size_t columns, rows;
};

constexpr uint64_t kMiB = uint64_t{1} << 20;

const Plan kPlans[] = {
    {"within both", 100, 50, 100 * 50 * 4, 256, 100, 1, 1},
    {"a byte over a frame", 100, 50, 100 * 50 * 4 - 1, 256, 68, 2, 1},  // tiles of at most 70 × 70
    {"wider than the largest texture", 300, 10, kMiB, 256, 254, 2, 1},
    {"one pixel", 1, 1, 4, 16, 1, 1, 1},
    {"odd sides in small cells", 37, 23, 10 * 10 * 4, 256, 8, 5, 3},
    {"20 megapixels", 5472, 3648, kTextureBytesPerFrame, 16384, 1022, 6, 4},
    {"a reduced 20000 × 20000", 10000, 10000, kTextureBytesPerFrame, 16384, 1022, 10, 10},
};

TEST(PictureTexture, OneTileOrAGridWithinAFramesBytes) {
    for (const Plan& p : kPlans) {
        SCOPED_TRACE(p.name);
        const PictureTexture t = plan_texture(p.width, p.height, p.frame_bytes, p.max_side);
        EXPECT_EQ(t.cell, p.cell);
        EXPECT_EQ(t.columns(), p.columns);
        EXPECT_EQ(t.rows(), p.rows);
        EXPECT_TRUE(t.empty());
        EXPECT_FALSE(t.whole());
    }
    const PictureTexture none = plan_texture(0, 5, kMiB, 256);
    EXPECT_EQ(none.tile_count(), 0u);
    EXPECT_FALSE(none.whole());  // nothing to make is never whole: it fails to be made instead
}

TEST(PictureTexture, CellsCoverThePictureOnceAndTilesOverlapTheirNeighbours) {
    for (const Plan& p : kPlans) {
        SCOPED_TRACE(p.name);
        const PictureTexture t = plan_texture(p.width, p.height, p.frame_bytes, p.max_side);
        // Counted pixel by pixel for the smaller pictures.
        const bool count = uint64_t{p.width} * p.height <= 1'000'000;
        std::vector<int> covered(count ? size_t{p.width} * p.height : 0, 0);
        for (size_t i = 0; i < t.tile_count(); ++i) {
            const TextureTile c = t.tile(i);
            ASSERT_LT(c.x0, c.x1);
            ASSERT_LT(c.y0, c.y1);
            ASSERT_LE(c.x1, p.width);
            ASSERT_LE(c.y1, p.height);
            for (uint32_t y = c.y0; count && y < c.y1; ++y)
                for (uint32_t x = c.x0; x < c.x1; ++x) ++covered[size_t{y} * p.width + x];
            // One texel beyond the cell wherever the picture goes on, none beyond the picture.
            EXPECT_EQ(c.tx0, c.x0 == 0 ? 0 : c.x0 - 1);
            EXPECT_EQ(c.ty0, c.y0 == 0 ? 0 : c.y0 - 1);
            EXPECT_EQ(c.tx1, c.x1 == p.width ? p.width : c.x1 + 1);
            EXPECT_EQ(c.ty1, c.y1 == p.height ? p.height : c.y1 + 1);
            EXPECT_LE(c.tx1 - c.tx0, p.max_side);
            EXPECT_LE(c.ty1 - c.ty0, p.max_side);
            EXPECT_LE(uint64_t{c.tx1 - c.tx0} * (c.ty1 - c.ty0) * 4, p.frame_bytes);
        }
        EXPECT_EQ(std::count(covered.begin(), covered.end(), 1), static_cast<ptrdiff_t>(covered.size()));
    }
}

}  // namespace
}  // namespace qpx::app
