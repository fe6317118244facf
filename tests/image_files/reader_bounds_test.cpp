// What the GIF reader reads is what the picture needs: a frame's rows only as far as its screen shows
// them, with the rows a frame must read checked like a screen's size. Honest files give the pixels they
// gave before: frames on and off their screen against a composition by hand.
#include <gtest/gtest.h>

#include <sstream>

#include "fixtures.h"
#include "image_files/full_decode.h"
#include "image_files/image_decoders.h"
#include "image_files/preview_loader.h"
#include "image_files/sampling.h"

namespace qpx::app {
namespace {

using test::GifFrame;

struct Rgba {
    uint8_t r, g, b, a;
};

Result<RgbaBuffer> preview(const Bytes& file, const StopTest& stop = {}) {
    std::ostringstream log;
    return load_preview_bytes(file, log, {}, stop);
}

Result<RgbaBuffer> full(const Bytes& file, const StopTest& stop = {}) {
    std::ostringstream log;
    return decode_full_rgba(file, log, {}, stop);
}

Bytes rgb_of(const Bytes& rgba) {
    Bytes out;
    for (size_t i = 0; i < rgba.size(); i += 4) out.insert(out.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    return out;
}

// ---- GIF ----------------------------------------------------------------------------------------------

// 64 colours, so that rows of a frame repeat only 64 rows apart.
std::vector<std::array<uint8_t, 3>> colours() {
    std::vector<std::array<uint8_t, 3>> map;
    for (uint32_t i = 0; i < 64; ++i) map.push_back({uint8_t(i * 4), uint8_t(255 - i * 4), uint8_t(i * i)});
    return map;
}

GifFrame frame_at(uint32_t left, uint32_t top, uint32_t w, uint32_t h, bool interlaced = false,
                  int transparent = -1) {
    GifFrame f{left, top, w, h, interlaced, transparent, {}, {}};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) f.indices.push_back(uint8_t((x + 5 * y) % 64));
    return f;
}

// The frame composed onto a transparent sw × sh canvas by hand.
Bytes composed(uint32_t sw, uint32_t sh, const GifFrame& f) {
    const auto map = colours();
    Bytes out(size_t(sw) * sh * 4, 0);
    for (uint32_t y = 0; y < f.height; ++y)
        for (uint32_t x = 0; x < f.width; ++x) {
            const uint64_t sx = uint64_t(f.left) + x, sy = uint64_t(f.top) + y;
            const uint8_t v = f.indices[size_t(y) * f.width + x];
            if (sx >= sw || sy >= sh || int(v) == f.transparent) continue;
            uint8_t* p = &out[(size_t(sy) * sw + size_t(sx)) * 4];
            p[0] = map[v][0], p[1] = map[v][1], p[2] = map[v][2], p[3] = 255;
        }
    return out;
}

// A w × h RGBA picture sampled onto tw × th as the sampled readers sample.
Bytes sampled(const Bytes& picture, uint32_t w, uint32_t h, uint32_t tw, uint32_t th) {
    const SampledSide across{w, tw}, down{h, th};
    Bytes out;
    for (uint32_t j = 0; j < th; ++j)
        for (uint32_t i = 0; i < tw; ++i) {
            const uint8_t* p = &picture[size_t(down.source_of(j) * w + across.source_of(i)) * 4];
            out.insert(out.end(), p, p + 4);
        }
    return out;
}

TEST(GifFrames, AnywhereOnOrOffTheScreenGiveTheComposedPixels) {
    constexpr uint32_t sw = 11, sh = 7;
    const std::pair<const char*, GifFrame> cases[] = {
        {"inside", frame_at(2, 1, 5, 4)},
        {"past_the_right", frame_at(8, 2, 6, 3)},
        {"past_the_bottom", frame_at(1, 5, 4, 6)},
        {"past_both_with_transparency", frame_at(7, 4, 9, 9, false, 5)},
        {"larger_than_the_screen", frame_at(0, 0, 23, 19)},
        {"interlaced_larger", frame_at(0, 0, 15, 29, true)},
        {"interlaced_past_the_bottom", frame_at(3, 3, 6, 13, true)},
        {"right_of_the_screen", frame_at(11, 0, 4, 4)},
        {"below_the_screen", frame_at(0, 7, 4, 4)},
        {"far_off", frame_at(60000, 60000, 3, 3)},
    };
    for (const auto& [name, frame] : cases) {
        SCOPED_TRACE(name);
        const Bytes file = test::write_gif(sw, sh, colours(), {frame});
        const Bytes want = composed(sw, sh, frame);
        auto whole = decode_picture(file);
        ASSERT_TRUE(whole) << whole.error();
        EXPECT_EQ(whole->samples, want);
        auto small = decode_picture_sampled(file, ImageFormat::Gif, 5, 3);
        ASSERT_TRUE(small) << small.error();
        EXPECT_EQ(small->samples, sampled(want, sw, sh, 5, 3));
    }
}

// Frames whose data ends right after the last row the screen shows (or holds nothing sound, for a frame
// off the screen): they open, so no later row was read.
TEST(GifFrames, ReadNoRowAfterTheLastOneShown) {
    const Rgba kColour{200, 30, 40, 255}, kClear{0, 0, 0, 0};
    const Bytes bad_code = {1, 0x3C, 0};  // the clear code, then a code not yet defined
    struct Case {
        const char* name;
        Bytes file;
        uint32_t w, h;
        std::function<Rgba(uint32_t x, uint32_t y)> pixel;
    };
    const Case cases[] = {
        {"first_row_of_a_65535_square",
         test::gif_with_lzw(1, 1, {0, 0, 65535, 65535}, test::lzw_run(65535, false)), 1, 1,
         [&](uint32_t, uint32_t) { return kColour; }},
        {"two_rows_at_an_offset",
         test::gif_with_lzw(3, 2, {1, 0, 65535, 65535}, test::lzw_run(2 * 65535, true)), 3, 2,
         [&](uint32_t x, uint32_t) { return x == 0 ? kClear : kColour; }},
        // Frame rows 0 to 4 are stored rows 0, 5, 10, 20 and 21 of a 3 × 40 interlaced frame: 66 indices,
        // exactly what the run's codes give.
        {"interlaced_to_the_fourth_pass",
         test::gif_with_lzw(3, 5, {0, 0, 3, 40, true}, test::lzw_run(66, false)), 3, 5,
         [&](uint32_t, uint32_t) { return kColour; }},
        {"right_of_the_screen", test::gif_with_lzw(4, 4, {4, 0, 2, 2}, bad_code), 4, 4,
         [&](uint32_t, uint32_t) { return kClear; }},
        {"below_the_screen", test::gif_with_lzw(4, 4, {0, 4, 65535, 65535, true}, bad_code), 4, 4,
         [&](uint32_t, uint32_t) { return kClear; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes want;
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) {
                const Rgba p = c.pixel(x, y);
                want.insert(want.end(), {p.r, p.g, p.b, p.a});
            }
        auto converted = decode_rgb8(c.file);
        ASSERT_TRUE(converted) << converted.error();
        EXPECT_EQ(converted->pixels, rgb_of(want));
        auto shown = preview(c.file);
        ASSERT_TRUE(shown) << shown.error();
        EXPECT_EQ(shown->pixels, want);
        auto whole = full(c.file);
        ASSERT_TRUE(whole) << whole.error();
        EXPECT_EQ(whole->pixels, want);
    }
}

TEST(GifFrames, RefusalsSayWhy) {
    const Bytes bad_code = {1, 0x3C, 0};
    const std::string kTooLarge = "GIF: Frame too large: 65535x65535, reading ";
    const std::pair<Bytes, std::string> cases[] = {
        // Interlaced, its rows shown are spread over the whole frame.
        {test::gif_with_lzw(1, 1, {0, 0, 65535, 65535, true}, test::lzw_run(65535, false)),
         kTooLarge + "65535 rows needs 17179344900 bytes, limit 536870912"},
        // Rows down to the screen's bottom: just over the limit, then just within it (its data then runs
        // out first).
        {test::gif_with_lzw(1, 2049, {0, 0, 65535, 65535}, test::lzw_run(65535, false)),
         kTooLarge + "2049 rows needs 537124860 bytes, limit 536870912"},
        {test::gif_with_lzw(1, 2048, {0, 0, 65535, 65535}, test::lzw_run(65535, false)),
         "GIF: image is defective: the frame is larger than its screen"},
        {test::gif_with_lzw(8, 8, {0, 0, 8, 8}, test::lzw_run(20, false)),
         "GIF: image is defective: the LZW data ended"},
        {test::gif_with_lzw(8, 8, {0, 0, 8, 8}, test::lzw_run(20, true)),
         "GIF: image is defective: the LZW data ended"},
        {test::gif_with_lzw(8, 8, {2, 0, 16, 4}, test::lzw_run(20, true)),
         "GIF: image is defective: the frame is larger than its screen"},
        {test::gif_with_lzw(8, 8, {0, 0, 8, 8}, bad_code),
         "GIF: image is defective: an LZW code not yet defined"},
    };
    for (const auto& [file, text] : cases) {
        auto picture = decode_picture(file);
        ASSERT_FALSE(picture) << text;
        EXPECT_EQ(picture.error(), text);
    }

    // The preview of a screen over the pixel budget samples the frame as it is read, under the same check.
    const Bytes on_large_screen =
        test::gif_with_lzw(5000, 5000, {0, 0, 65535, 65535, true}, test::lzw_run(65535, false));
    EXPECT_EQ(preview(on_large_screen).error(),
              "解码: " + kTooLarge + "65535 rows needs 17179344900 bytes, limit 536870912");
    EXPECT_EQ(full(on_large_screen).error(),
              "全分辨率解码: " + kTooLarge + "65535 rows needs 17179344900 bytes, limit 536870912");
}

}  // namespace
}  // namespace qpx::app
