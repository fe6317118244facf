// Screen pixel layouts to and from B, G, R, 255, without X.
#include <gtest/gtest.h>

#include "x11/pixel_format.h"

namespace qpx::platform {
namespace {

// Converts raw screen rows to B, G, R, 255 and back and compares the bytes. unpack_pixels reads a
// layout, pack_pixels writes one through a 256-entry curve, and check_layout decides which layouts
// are accepted. The layouts here have 0 bytes per line, so with_rows must complete them before
// rows are read or written; pack_colour works on a single value and takes them as they are.
constexpr PixelLayout kBgrx{32, 0, false, 0xFF0000, 0xFF00, 0xFF};
constexpr PixelLayout kRgbx{32, 0, false, 0xFF, 0xFF00, 0xFF0000};
constexpr PixelLayout kPacked24{24, 0, false, 0xFF0000, 0xFF00, 0xFF};
constexpr PixelLayout kRgb565{16, 0, false, 0xF800, 0x07E0, 0x001F};
constexpr PixelLayout kRgb565Msb{16, 0, true, 0xF800, 0x07E0, 0x001F};
constexpr PixelLayout kBgrxMsb{32, 0, true, 0xFF0000, 0xFF00, 0xFF};

// Works on a copy, so the shared constants keep their 0. Five 24-bit pixels with pad 4 give 19
// bytes per line.
PixelLayout with_rows(PixelLayout l, uint32_t width, uint32_t pad) {
    l.bytes_per_line = width * (l.bits_per_pixel / 8) + pad;
    return l;
}

std::array<uint8_t, 256> identity_curve() {
    std::array<uint8_t, 256> c{};
    for (int i = 0; i < 256; ++i) c[i] = uint8_t(i);
    return c;
}

// Values wrap at 256, so i * 37 is 3 for i = 7. The fourth byte is 255 because unpacking sets it,
// which lets whole buffers be compared.
BgraBuffer sample(uint32_t w, uint32_t h) {
    BgraBuffer b{std::vector<uint8_t>(size_t(w) * h * 4), w, h};
    for (uint32_t i = 0; i < w * h; ++i) {
        b.pixels[i * 4] = uint8_t(i * 37);
        b.pixels[i * 4 + 1] = uint8_t(i * 11 + 5);
        b.pixels[i * 4 + 2] = uint8_t(255 - i * 3);
        b.pixels[i * 4 + 3] = 255;
    }
    return b;
}

// Written-out bytes catch what a round trip can't: a channel swap made in both directions would
// cancel itself out there.
TEST(PixelFormat, KnownPixels) {
    struct Case {
        const char* name;
        PixelLayout layout;
        std::vector<uint8_t> row;  // two pixels
        std::vector<uint8_t> bgra;
    } const cases[] = {
        {"32-bit BGRX keeps bytes, fourth byte 255", kBgrx, {1, 2, 3, 0, 250, 251, 252, 9},
         {1, 2, 3, 255, 250, 251, 252, 255}},
        {"32-bit RGBX swaps red and blue", kRgbx, {1, 2, 3, 0, 250, 251, 252, 0},
         {3, 2, 1, 255, 252, 251, 250, 255}},
        {"32-bit most significant byte first", kBgrxMsb, {0, 3, 2, 1, 0, 252, 251, 250},
         {1, 2, 3, 255, 250, 251, 252, 255}},
        {"24-bit packed", kPacked24, {1, 2, 3, 250, 251, 252}, {1, 2, 3, 255, 250, 251, 252, 255}},
        // 0xF800 red, 0x07E0 green; 0x8410 is 16/31, 32/63, 16/31 -> 132, 130, 132.
        {"16-bit 5-6-5", kRgb565, {0x00, 0xF8, 0x10, 0x84}, {0, 0, 255, 255, 132, 130, 132, 255}},
        {"16-bit 5-6-5 most significant byte first", kRgb565Msb, {0x07, 0xE0, 0x00, 0x1F},
         {0, 255, 0, 255, 255, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PixelLayout l = with_rows(c.layout, 2, 0);
        Result<BgraBuffer> out = unpack_pixels(l, c.row.data(), c.row.size(), 2, 1);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out->pixels, c.bgra);
    }
}

TEST(PixelFormat, PaddedRowsAndRoundTrips) {
    const BgraBuffer picture = sample(5, 3);
    for (PixelLayout base : {kBgrx, kRgbx, kPacked24, kBgrxMsb}) {
        SCOPED_TRACE(base.bits_per_pixel);
        // Four spare bytes follow each row, so code that ignores bytes_per_line would read the
        // next row from the wrong place. These layouts have 8-bit channels and lose nothing; 5-6-5
        // would, so it is tested from the raw side.
        const PixelLayout l = with_rows(base, 5, 4);
        std::vector<uint8_t> raw(l.bytes_per_line * 3, 0xEE);
        pack_pixels(l, picture, identity_curve(), raw.data());
        Result<BgraBuffer> back = unpack_pixels(l, raw.data(), raw.size(), 5, 3);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->pixels, picture.pixels);
    }
}

// Every 16-bit value survives unpacking to 8-bit channels and packing again.
TEST(PixelFormat, Every565ValueRoundTrips) {
    for (PixelLayout base : {kRgb565, kRgb565Msb}) {
        const PixelLayout l = with_rows(base, 256, 0);
        std::vector<uint8_t> raw(256 * 256 * 2);
        // 256 x 256 pixels hold each 16-bit value once. 0xF800 is stored as 00 F8, or as F8 00
        // when the most significant byte comes first.
        for (uint32_t v = 0; v < 65536; ++v) {
            raw[v * 2 + (l.msb_first ? 1 : 0)] = uint8_t(v);
            raw[v * 2 + (l.msb_first ? 0 : 1)] = uint8_t(v >> 8);
        }
        Result<BgraBuffer> picture = unpack_pixels(l, raw.data(), raw.size(), 256, 256);
        ASSERT_TRUE(picture) << picture.error();
        std::vector<uint8_t> again(raw.size());
        pack_pixels(l, *picture, identity_curve(), again.data());
        EXPECT_EQ(again, raw);
    }
}

// The curve applies to each colour channel: 200, 100, 50 become 100, 50, 25. The byte outside the
// masks is written as 0.
TEST(PixelFormat, PackAppliesTheCurveAndColours) {
    std::array<uint8_t, 256> halve{};
    for (int i = 0; i < 256; ++i) halve[i] = uint8_t(i / 2);
    const BgraBuffer px{{200, 100, 50, 255}, 1, 1};
    std::vector<uint8_t> raw(4);
    pack_pixels(with_rows(kBgrx, 1, 0), px, halve, raw.data());
    EXPECT_EQ(raw, (std::vector<uint8_t>{100, 50, 25, 0}));
    EXPECT_EQ(pack_colour(kRgb565, 255, 0, 0), 0xF800u);
    EXPECT_EQ(pack_colour(kRgb565, 0, 255, 0), 0x07E0u);
    EXPECT_EQ(pack_colour(kBgrx, 53, 53, 53), 0x353535u);
    // The arguments are red, green, blue; here blue has the highest mask, so 77 (0x4D) comes
    // first.
    EXPECT_EQ(pack_colour(kRgbx, 63, 124, 77), 0x4D7C3Fu);
}

TEST(PixelFormat, RefusedLayouts) {
    const PixelLayout refused[] = {
        {8, 8, false, 0xE0, 0x1C, 0x03},                 // 8 bits per pixel
        {32, 8, false, 0xFF0000, 0xFF00, 0},             // no blue
        {32, 8, false, 0xFF0000, 0xFF0F00, 0xFF},        // overlapping
        {32, 8, false, 0xF0F000, 0xFF00, 0xFF},          // not contiguous
        {16, 4, false, 0x1F0000, 0x07E0, 0x001F},        // beyond 16 bits
        {32, 8, false, 0xFFFFF000, 0xF00, 0xFF},         // a 20-bit channel
        {32, 7, false, 0xFF0000, 0xFF00, 0xFF},          // rows shorter than 2 pixels
    };
    for (const PixelLayout& l : refused) {
        EXPECT_FALSE(check_layout(l, 2)) << l.bits_per_pixel << " " << l.red_mask;
        // 64 bytes are plenty for two pixels, so the refusal comes from the layout.
        const std::vector<uint8_t> data(64);
        EXPECT_FALSE(unpack_pixels(l, data.data(), data.size(), 2, 1));
    }
    // Two rows of 8 bytes need 16, so one byte is missing. The same layout passes check_layout
    // below, which puts the refusal down to the buffer's size.
    const std::vector<uint8_t> short_data(15);
    EXPECT_FALSE(unpack_pixels(with_rows(kBgrx, 2, 0), short_data.data(), short_data.size(), 2, 2));
    EXPECT_TRUE(check_layout(with_rows(kBgrx, 2, 0), 2));
}

}  // namespace
}  // namespace qpx::platform
