// The JPEG, GIF and WebP writers of the enhanced picture: what each keeps of an RGBA picture (alpha,
// colours, transparent pixels), and the pictures each refuses.
#include <gtest/gtest.h>

#include "image_files/gif_writer.h"
#include "image_files/image_decoders.h"
#include "image_files/jpeg_writer.h"
#include "image_files/webp_writer.h"

namespace qpx::app {
namespace {

using Writer = Result<Bytes> (*)(ByteSpan rgba, uint32_t width, uint32_t height);

// Fixes the fourth argument of encode_jpeg at 75, so that JPEG fits the three-argument Writer
// pointer and can share a table with the other two.
Result<Bytes> jpeg_75(ByteSpan rgba, uint32_t width, uint32_t height) {
    return encode_jpeg(rgba, width, height, 75);
}

// `colours` distinct opaque colours in turn, then every `transparent_every`-th pixel transparent (alpha
// below 128) over a colour of its own.
Bytes palette_picture(uint32_t w, uint32_t h, uint32_t colours, uint32_t transparent_every = 0) {
    // Widening w first keeps the whole product in size_t, so it can't wrap at 32 bits.
    Bytes rgba(size_t{w} * h * 4);
    for (size_t i = 0; i < size_t{w} * h; ++i) {
        uint8_t* p = &rgba[i * 4];
        const uint32_t c = uint32_t(i % colours);
        // The third byte alone differs for each c below 256, so up to 256 colours stay distinct.
        // For c = 10 the pixel is 70, 33, 80.
        p[0] = uint8_t(c * 7), p[1] = uint8_t(c / 3 * 11), p[2] = uint8_t(c ^ 0x5A), p[3] = 255;
        // Zero means no transparency and must be tested first, or the modulo would divide by zero.
        // Pixel 0 is always hit; with 9, pixel 9 gets alpha 9, so the low alphas are mostly not
        // plain 0.
        if (transparent_every && i % transparent_every == 0)
            p[0] = 1, p[1] = 2, p[2] = 3, p[3] = uint8_t(i % 128);
    }
    return rgba;
}

TEST(ImageWriters, RefuseEmptyMismatchedAndOversizedPictures) {
    // The span below takes 0 to 4 bytes from here, so a row asking for more than 4 would read past
    // the end.
    const Bytes four(4, 9);
    const struct {
        const char* name;
        Writer write;
        uint32_t w, h;
        size_t bytes;
        const char* error;
    } cases[] = {
        {"jpeg empty", jpeg_75, 0, 1, 0, "JPEG: empty picture"},
        {"jpeg mismatch", jpeg_75, 2, 1, 4, "JPEG: 4 bytes for 2x1"},
        {"gif empty", encode_gif, 1, 0, 0, "GIF: empty picture"},
        {"gif mismatch", encode_gif, 1, 1, 3, "GIF: 3 bytes for 1x1"},
        {"webp empty", encode_webp_lossless, 0, 0, 0, "WebP: empty picture"},
        {"webp mismatch", encode_webp_lossless, 1, 2, 4, "WebP: 4 bytes for 1x2"},
    };
    for (const auto& c : cases) {
        Result<Bytes> r = c.write(ByteSpan(four.data(), c.bytes), c.w, c.h);
        // Stops at an unexpected success, because error() is read next.
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error);
    }
    // The byte count matches 65536x1 and 1x65536 exactly, so the size check can't answer in place
    // of the side limit.
    const Bytes wide(size_t{65536} * 4, 200);
    EXPECT_EQ(jpeg_75(wide, 65536, 1).error(), "JPEG: Maximum supported image dimension is 65500 pixels");
    EXPECT_EQ(encode_gif(wide, 65536, 1).error(), "GIF: 65536x1 is larger than a GIF can be (65535 a side)");
    EXPECT_EQ(encode_webp_lossless(wide, 1, 65536).error(),
              "WebP: 1x65536 is larger than a WebP can be (16383 a side)");
}

TEST(ImageWriters, JpegDropsAlphaWithoutBlending) {
    // One flat colour, 0, 0, 90, keeps JPEG loss within the tolerance of 3, while blending a clear
    // pixel over white or black would move its blue far from 90.
    Bytes rgba = palette_picture(40, 24, 1);
    for (size_t i = 3; i < rgba.size(); i += 8) rgba[i] = 0;  // every other pixel fully transparent
    Result<Bytes> jpeg = jpeg_75(rgba, 40, 24);
    ASSERT_TRUE(jpeg) << jpeg.error();
    Result<Picture> back = decode_picture(*jpeg);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->channels, 3);
    // Walks three-channel samples and skips alpha in the source: i = 4 is the green of pixel 1,
    // found at rgba[5].
    for (size_t i = 0; i < back->samples.size(); ++i)
        EXPECT_NEAR(back->samples[i], rgba[i / 3 * 4 + i % 3], 3);
}

TEST(ImageWriters, GifKeepsUpTo256ColoursAndTransparency) {
    const struct {
        const char* name;
        uint32_t colours, transparent_every;
    } exact[] = {{"one colour", 1, 0}, {"two", 2, 0}, {"256", 256, 0}, {"255 and transparent", 255, 9}};
    for (const auto& c : exact) {
        // 45x33 gives 1485 pixels, enough for every colour to appear. In the last row 255 colours
        // and one transparent entry fill the 256 places.
        const Bytes rgba = palette_picture(45, 33, c.colours, c.transparent_every);
        Result<Bytes> gif = encode_gif(rgba, 45, 33);
        ASSERT_TRUE(gif) << c.name << ": " << gif.error();
        Result<Picture> back = decode_picture(*gif);
        ASSERT_TRUE(back) << back.error();
        // Four channels are expected for opaque pictures too; the loop relies on it to use one
        // index in both buffers.
        ASSERT_EQ(back->channels, 4);
        for (size_t i = 0; i < rgba.size(); i += 4) {
            const bool clear = rgba[i + 3] < 128;
            const uint8_t* b = &back->samples[i];
            ASSERT_EQ(b[3], clear ? 0 : 255) << c.name << " pixel " << i / 4;
            // Colour under a transparent pixel is not compared, since GIF marks transparency by a
            // palette index and has no alpha to keep beside a colour.
            if (!clear) {
                ASSERT_EQ(Bytes(b, b + 3), Bytes(&rgba[i], &rgba[i + 3])) << c.name << " pixel " << i / 4;
            }
        }
    }
    // More colours are reduced to 256: the size and the transparent pixels stay, the colours come near.
    const Bytes many = palette_picture(64, 64, 4096, 7);
    Result<Bytes> gif = encode_gif(many, 64, 64);
    ASSERT_TRUE(gif) << gif.error();
    Result<Picture> back = decode_picture(*gif);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, 64u);
    EXPECT_EQ(back->height, 64u);
    for (size_t i = 0; i < many.size(); i += 4) ASSERT_EQ(back->samples[i + 3], many[i + 3] < 128 ? 0 : 255);
}

TEST(ImageWriters, WebPIsExactEvenUnderTransparentPixels) {
    Bytes rgba(size_t{23} * 17 * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 37 + i / 5);
    // Clears the alpha of pixels 0, 3, 6 and so on but leaves their colours: pixel 0 is 0, 37, 74
    // with alpha 0.
    for (size_t i = 3; i < rgba.size(); i += 12) rgba[i] = 0;
    Result<Bytes> webp = encode_webp_lossless(rgba, 23, 17);
    ASSERT_TRUE(webp) << webp.error();
    Result<Picture> back = decode_picture(*webp);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->channels, 4);
    // Comparing whole buffers also covers those hidden colours, so a writer that zeroed them to
    // save space would fail here.
    EXPECT_EQ(back->samples, rgba);
}

}  // namespace
}  // namespace qpx::app
