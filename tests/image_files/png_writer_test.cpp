// The PNG writers: what they write decodes to the same pixels (odd sizes, every alpha, the screen's
// fourth byte dropped), the pictures they refuse, and the screen PNG's stop after a row.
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

// B, G, R, X in; R, G, B out, whatever the fourth byte held.
TEST(EncodeScreenPng, DecodesToTheOpaqueRgbOfTheScreenPixels) {
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {3, 5}, {17, 2}, {1, 300}, {257, 129}};
    for (auto [w, h] : sizes) {
        const Bytes bgrx = pattern(w, h);
        Result<Bytes> png = encode_screen_png(bgrx, w, h);
        ASSERT_TRUE(png.ok()) << png.error();
        Result<Picture> back = decode_picture(*png);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(back->width, w);
        EXPECT_EQ(back->height, h);
        ASSERT_EQ(back->channels, 3);
        Bytes rgb;
        for (size_t i = 0; i < bgrx.size(); i += 4)
            rgb.insert(rgb.end(), {bgrx[i + 2], bgrx[i + 1], bgrx[i]});
        EXPECT_EQ(back->samples, rgb) << w << "x" << h;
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
        const ByteSpan pixels(four.data(), c.bytes);
        for (const Result<Bytes>& png : {encode_png(pixels, c.w, c.h), encode_screen_png(pixels, c.w, c.h)}) {
            ASSERT_FALSE(png.ok());
            EXPECT_EQ(png.error(), c.error);
            EXPECT_FALSE(png.stopped());
        }
    }
}

// The stop test is asked after every row, and the encode ends at the first yes.
TEST(EncodeScreenPng, StopsAfterTheRowAtWhichItIsAsked) {
    const Bytes bgrx = pattern(40, 30);
    int asked = 0;
    const Result<Bytes> whole = encode_screen_png(bgrx, 40, 30, [&] { return ++asked > 30; });
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_EQ(asked, 30);

    asked = 0;
    const Result<Bytes> stopped = encode_screen_png(bgrx, 40, 30, [&] { return ++asked == 3; });
    ASSERT_FALSE(stopped.ok());
    EXPECT_TRUE(stopped.stopped());
    EXPECT_EQ(asked, 3);
}

}  // namespace
}  // namespace qpx::app
