// The PNG writer: what it writes decodes to the same RGBA pixels (odd sizes, every alpha), and the
// pictures it refuses.
#include "image_files/png_writer.h"

#include <gtest/gtest.h>

#include "image_files/image_decoders.h"

namespace qpx::app {
namespace {

Bytes pattern(uint32_t w, uint32_t h) {
    Bytes out(size_t{w} * h * 4);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 37 + i / 4);
    return out;
}

TEST(EncodePng, DecodesToTheSamePixels) {
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {3, 5}, {17, 2}, {1, 300}, {257, 129}};
    for (auto [w, h] : sizes) {
        const Bytes rgba = pattern(w, h);
        Result<Bytes> png = encode_png(rgba, w, h);
        ASSERT_TRUE(png.ok()) << png.error();
        Result<Picture> back = decode_picture(*png);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(back->width, w);
        EXPECT_EQ(back->height, h);
        EXPECT_EQ(back->channels, 4);
        EXPECT_EQ(back->samples, rgba) << w << "x" << h;
    }
}

TEST(EncodePng, RefusesEmptyAndMismatchedPictures) {
    const Bytes four(4, 9);
    const struct {
        uint32_t w, h;
        size_t bytes;
        const char* error;
    } cases[] = {
        {0, 1, 0, "PNG: empty picture"},
        {1, 0, 0, "PNG: empty picture"},
        {2, 1, 4, "PNG: 4 bytes for 2x1"},
        {1, 1, 3, "PNG: 3 bytes for 1x1"},
    };
    for (const auto& c : cases) {
        Result<Bytes> png = encode_png(ByteSpan(four.data(), c.bytes), c.w, c.h);
        ASSERT_FALSE(png.ok());
        EXPECT_EQ(png.error(), c.error);
    }
}

}  // namespace
}  // namespace qpx::app
