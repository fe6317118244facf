// The selection clamp and crop, and the clipboard's BMP file, without X.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "platform/bitmap_file.h"
#include "platform/capture_overlay.h"

namespace qpx::platform {
namespace {

// Checks selection clamping, both ways of cropping and the BMP layout on small made-up pictures,
// so a failure points at the arithmetic and not at a display. The pictures come from one byte
// pattern in which a shifted row or channel shows up as a mismatch. The copying crop is first
// checked against plain index arithmetic and then serves as the reference for the in-place one.
BgraBuffer numbered(uint32_t w, uint32_t h) {
    BgraBuffer b{std::vector<uint8_t>(size_t(w) * h * 4), w, h};
    // Steps of 7 keep neighbouring bytes different, and i / 251 stops the pattern repeating every
    // 256 bytes: byte 0 is 0, but byte 256 is 1793 mod 256 = 1.
    for (size_t i = 0; i < b.pixels.size(); ++i) b.pixels[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

// Reads a little-endian field; at + 3 must lie inside v. Each byte is widened to unsigned before
// its shift, since a byte of 128 or more shifted by 24 would overflow int.
uint32_t u32_at(const std::vector<uint8_t>& v, size_t at) {
    return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
}

// A selection is two corners in either order, and the far edge is exclusive: 10 to 40 is 30 wide.
// Edges are limited to 0..100 one by one, so 90 to 130 becomes 90 to 100, width 10, and 150 to 200
// collapses to x 100, width 0, with its height kept. In the last case the raw difference would not
// fit in 32 signed bits.
TEST(CaptureRules, ClampSelection) {
    struct Case {
        const char* name;
        OverlaySelection s;
        PixelRect want;
    } const cases[] = {
        {"inside", {10, 20, 40, 60}, {10, 20, 30, 40}},
        {"dragged up and left", {40, 60, 10, 20}, {10, 20, 30, 40}},
        {"over the top-left edge", {-10, -5, 20, 30}, {0, 0, 20, 30}},
        {"over the bottom-right edge", {90, 95, 130, 140}, {90, 95, 10, 5}},
        {"wholly right of the picture", {150, 10, 200, 40}, {100, 10, 0, 30}},
        {"wholly above the picture", {10, -50, 20, -10}, {10, 0, 10, 0}},
        {"no width", {5, 5, 5, 9}, {5, 5, 0, 4}},
        {"the whole 32-bit range", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {0, 0, 100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PixelRect r = clamp_selection(c.s, 100, 100);
        EXPECT_EQ(r.x, c.want.x);
        EXPECT_EQ(r.y, c.want.y);
        EXPECT_EQ(r.width, c.want.width);
        EXPECT_EQ(r.height, c.want.height);
    }
}

TEST(CaptureRules, CropCopiesTheRowsOfTheRect) {
    const BgraBuffer picture = numbered(7, 5);
    Result<BgraBuffer> crop = crop_picture(picture, {2, 1, 3, 3});
    ASSERT_TRUE(crop) << crop.error();
    EXPECT_EQ(crop->width, 3u);
    EXPECT_EQ(crop->height, 3u);
    ASSERT_EQ(crop->pixels.size(), 36u);
    for (uint32_t y = 0; y < 3; ++y) {
        for (uint32_t i = 0; i < 12; ++i) {
            // Row y of the crop starts at pixel 2 of picture row 1 + y, so the first byte compared
            // is (1 * 7 + 2) * 4 = 36.
            EXPECT_EQ(crop->pixels[y * 12 + i], picture.pixels[((1 + y) * 7 + 2) * 4 + i]) << y << " " << i;
        }
    }
    Result<BgraBuffer> whole = crop_picture(picture, {0, 0, 7, 5});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->pixels, picture.pixels);
    // An empty rect on the far corner is still inside, since 7 + 0 does not pass the width of 7.
    Result<BgraBuffer> empty = crop_picture(picture, {7, 5, 0, 0});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->pixels.empty());
}

TEST(CaptureRules, CropRefusesWhatDoesNotFit) {
    const BgraBuffer picture = numbered(7, 5);
    EXPECT_FALSE(crop_picture(picture, {5, 0, 3, 1}));
    EXPECT_FALSE(crop_picture(picture, {0, 4, 1, 2}));
    // The wrapped sum would be 1, which looks as if it fits in 7.
    EXPECT_FALSE(crop_picture(picture, {UINT32_MAX, 0, 2, 1}));  // x + width wraps in 32 bits
    BgraBuffer short_pixels = picture;
    short_pixels.pixels.pop_back();
    // The pixel asked for is present, yet one missing byte, 139 of 140, must refuse the whole
    // picture.
    EXPECT_FALSE(crop_picture(short_pixels, {0, 0, 1, 1}));
}

// In the picture's own memory the crop gives what the copying one gives, however the rows overlap.
// A large rect keeps the picture's memory (nothing is allocated); a small one does not hold it.
TEST(CaptureRules, CropInPlaceMatchesTheCopy) {
    const BgraBuffer picture = numbered(7, 5);
    const struct {
        const char* name;
        PixelRect rect;
        bool keeps_memory;
    } cases[] = {
        {"the whole picture", {0, 0, 7, 5}, true},
        {"all but the left column: each row overlaps itself", {1, 0, 6, 5}, true},
        {"right part, rows below the first", {3, 1, 4, 4}, false},
        {"one row", {0, 2, 7, 1}, false},
        {"the last pixel", {6, 4, 1, 1}, false},
        {"nothing", {7, 5, 0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BgraBuffer taken = picture;
        // Noted before the move, so that the result's address can show whether the buffer was
        // reused.
        const uint8_t* memory = taken.pixels.data();
        Result<BgraBuffer> in_place = crop_picture_in_place(std::move(taken), c.rect);
        ASSERT_TRUE(in_place) << in_place.error();
        const Result<BgraBuffer> copied = crop_picture(picture, c.rect);
        EXPECT_EQ(in_place->width, c.rect.width);
        EXPECT_EQ(in_place->height, c.rect.height);
        EXPECT_EQ(in_place->pixels, copied->pixels);
        EXPECT_EQ(in_place->pixels.data() == memory, c.keeps_memory);
        // Binds only the small rects: their capacity must be below the picture's 140 bytes, so
        // shrinking the size alone would fail. For the others SIZE_MAX lets it pass.
        EXPECT_LT(in_place->pixels.capacity(), c.keeps_memory ? SIZE_MAX : picture.pixels.size());
    }
    BgraBuffer kept = picture;
    // std::move is only a cast, so a refused rect must be found before the pixels are taken.
    EXPECT_FALSE(crop_picture_in_place(std::move(kept), {5, 0, 3, 1}));
    EXPECT_EQ(kept.pixels, picture.pixels);  // left as it was
}

TEST(CaptureRules, BmpFileLayout) {
    const BgraBuffer picture = numbered(100, 50);
    Result<std::vector<uint8_t>> bmp = make_bmp_file(picture);
    ASSERT_TRUE(bmp) << bmp.error();
    const std::vector<uint8_t>& f = *bmp;
    ASSERT_EQ(f.size(), 54u + 20000u);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(u32_at(f, 2), 20054u);   // file size
    EXPECT_EQ(u32_at(f, 6), 0u);       // reserved
    EXPECT_EQ(u32_at(f, 10), 54u);     // pixel offset
    EXPECT_EQ(u32_at(f, 14), 40u);     // info header size
    EXPECT_EQ(u32_at(f, 18), 100u);    // width
    // A negative height stores the top row first, which is why the pixels can be compared below in
    // picture order, with no row flipped.
    EXPECT_EQ(int32_t(u32_at(f, 22)), -50);  // top-down rows
    EXPECT_EQ(f[26] | f[27] << 8, 1);   // planes
    EXPECT_EQ(f[28] | f[29] << 8, 32);  // bits per pixel
    for (size_t at = 30; at < 54; at += 4) EXPECT_EQ(u32_at(f, at), 0u) << at;  // compression .. important
    EXPECT_TRUE(std::equal(picture.pixels.begin(), picture.pixels.end(), f.begin() + 54));
    EXPECT_EQ(*make_bmp_headers(picture), std::vector<uint8_t>(f.begin(), f.begin() + 54));
}

TEST(CaptureRules, BmpFileErrors) {
    BgraBuffer mismatched = numbered(3, 2);
    // 3 x 2 pixels need 24 bytes, not 20.
    mismatched.pixels.resize(20);
    EXPECT_EQ(make_bmp_file(mismatched).error(), "图像数据与尺寸不一致");
    // Zero bytes do agree with 0 x 5, so the size check alone would let this through.
    EXPECT_EQ(make_bmp_file(BgraBuffer{{}, 0, 5}).error(), "图像为空");
    // This width does not fit a signed 32-bit field either, but the zero height must decide the
    // message.
    EXPECT_EQ(make_bmp_file(BgraBuffer{{}, 0x80000000u, 0}).error(), "图像为空");
}

}  // namespace
}  // namespace qpx::platform
