// The image decoders by content: every pixel layout to the expected RGBA and RGB pixels, sizes read
// alone, and one text per library failure.
#include "image_files/image_decoders.h"

#include <gtest/gtest.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <zlib.h>

#include <cmath>
#include <string>

#include "fixtures.h"

namespace qpx::app {
namespace {

using test::BmpSpec;
using test::GifFrame;
using test::JpegSpec;
using test::PngSpec;

// Expected pixels, R, G, B, A per pixel.
struct Rgba {
    // Alpha is 255 wherever the format stores none, so one expectation serves both the RGBA
    // comparison and, through without_alpha, the RGB one.
    uint8_t r, g, b, a;
};
using PixelFn = std::function<Rgba(uint32_t x, uint32_t y)>;

// Calls f row by row from the top, left to right, and packs the pixels without row padding, which
// is the byte order the decoded buffers are compared in.
Bytes rgba_expected(uint32_t w, uint32_t h, const PixelFn& f) {
    Bytes out;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const Rgba p = f(x, y);
            out.insert(out.end(), {p.r, p.g, p.b, p.a});
        }
    return out;
}

// Drops the fourth byte without blending, so a transparent pixel keeps its colour: 10, 20, 30 with
// alpha 0 is expected as 10, 20, 30 in the RGB picture. The input length must be a multiple of 4,
// or the last step reads past the end.
Bytes without_alpha(const Bytes& rgba) {
    Bytes out;
    for (size_t i = 0; i < rgba.size(); i += 4) out.insert(out.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    return out;
}

// Largest difference between two equally long byte strings.
int max_diff(const Bytes& a, const Bytes& b) {
    // Two bytes differ by 255 at most, so 256 exceeds whatever tolerance a byte comparison could
    // sensibly use, and buffers of unequal length fail instead of being read out of bounds.
    if (a.size() != b.size()) return 256;
    int d = 0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
    return d;
}

// One encoded file and what it must decode to. The expectation is always written as RGBA, whatever
// the channel count of the decoded picture.
struct LayoutCase {
    std::string name;
    Bytes file;
    uint32_t w, h;
    // Can differ from what the file stores: a palette picture counts 3, a grey one with a
    // transparent key 2, a grey JPEG 3 and a GIF 4.
    uint8_t channels;  // of the decoded picture
    PixelFn expected;
    // The largest difference allowed per byte; the default of 0 demands exact pixels.
    int tolerance = 0;  // lossy formats
};

// Decodes every case to RGBA (the viewer) and to RGB (the converter) and compares with the expectation.
void expect_layouts(const std::vector<LayoutCase>& cases) {
    // The ASSERT lines return from this helper, so the first case that fails one ends the loop and
    // the cases after it do not run. SCOPED_TRACE puts the case's name into each failure message.
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto picture = decode_picture(c.file);
        ASSERT_TRUE(picture) << picture.error();
        EXPECT_EQ(picture->width, c.w);
        EXPECT_EQ(picture->height, c.h);
        EXPECT_EQ(picture->channels, c.channels);
        const Bytes want = rgba_expected(c.w, c.h, c.expected);
        // The picture is moved from here, so its size and channels have to be checked before this
        // line.
        const RgbaBuffer rgba = image_to_rgba(std::move(*picture));
        ASSERT_EQ(rgba.pixels.size(), size_t(c.w) * c.h * 4);
        EXPECT_LE(max_diff(rgba.pixels, want), c.tolerance);

        // Decodes the file a second time from its bytes, so the RGB path is tested independently
        // of the RGBA conversion above.
        auto rgb = decode_rgb8(c.file);
        ASSERT_TRUE(rgb) << rgb.error();
        EXPECT_EQ(rgb->width, c.w);
        EXPECT_EQ(rgb->height, c.h);
        EXPECT_LE(max_diff(rgb->pixels, without_alpha(want)), c.tolerance);

        // Dereferences the guess unchecked, so a case's file must start with a signature that
        // guess_format knows. The header read must then report the same size and channel count as
        // the full decode.
        auto info = read_image_info(c.file, *guess_format(c.file));
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(info->width, c.w);
        EXPECT_EQ(info->height, c.h);
        EXPECT_EQ(info->channels, c.channels);
    }
}

// Scales 16 bits to 8 with rounding, which is not the same as keeping the high byte: 0x48D0, the
// red of column 3 in the rgb16 case, is 18640 / 257 = 72.5 and becomes 73, while its high byte is
// 72.
uint8_t scale16(uint32_t v) {
    return uint8_t(std::lround(v * 255.0 / 65535.0));
}
// PNG stores 16-bit samples high byte first. Bits of v above the low 16 are dropped.
void put_be16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8), p[1] = uint8_t(v);
}

// ---- Format guess -------------------------------------------------------------------------------------

TEST(ImageFormat, SignaturesNameTheFormat) {
    // Entries with a zero byte inside are built with an explicit length, since a bare literal
    // would end at that zero. Signatures cut one byte short must give no format, and so must the
    // viewer's own VRW and QPXI streams. The AVIF literal is split because the f of ftyp would
    // otherwise be read as part of the hex escape.
    const std::pair<std::string, std::optional<ImageFormat>> cases[] = {
        {std::string("\x89PNG\r\n\x1a\n", 8), ImageFormat::Png},
        {std::string("\x89PNG\r\n\x1a", 7), std::nullopt},
        {"\xFF\xD8\xFF\xE0", ImageFormat::Jpeg},
        {"\xFF\xD8", std::nullopt},
        {"GIF87a", ImageFormat::Gif},
        {"GIF89a..", ImageFormat::Gif},
        {"GIF88a", std::nullopt},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), ImageFormat::WebP},
        {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), std::nullopt},
        {"BM", ImageFormat::Bmp},
        {std::string("II\x2A\0", 4), ImageFormat::Tiff},
        {std::string("MM\0\x2A", 4), ImageFormat::Tiff},
        {std::string("\0\0\1\0", 4), ImageFormat::Ico},
        {"qoif", ImageFormat::Qoi},
        {"P6\n", ImageFormat::Pnm},
        {"P8", std::nullopt},
        {"#?RADIANCE\n", ImageFormat::Hdr},
        {"\x76\x2F\x31\x01", ImageFormat::OpenExr},
        {"DDS ", ImageFormat::Dds},
        {"farbfeld", ImageFormat::Farbfeld},
        {std::string("\0\0\0\x1C"
                     "ftypavif",
                     12),
         ImageFormat::Avif},
        {"8BPS", ImageFormat::Psd},
        {std::string("VRW\0\x06", 5), std::nullopt},
        {"QPXI", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, format] : cases) {
        const Bytes b(text.begin(), text.end());
        EXPECT_EQ(guess_format(b), format) << text;
    }
    EXPECT_EQ(log_format_name(ImageFormat::WebP), "WebP");
    // TIFF is recognised by its signature above, yet has no name of its own for the log.
    EXPECT_EQ(log_format_name(ImageFormat::Tiff), "Unknown");
}

// ---- Pixel layouts ------------------------------------------------------------------------------------

TEST(ImageDecoders, PngLayoutsDecodeToTheirPixels) {
    const uint32_t w = 5, h = 3;
    // An empty palette or trns means the picture has none. ww and hh exist for the interlaced
    // case, which needs a larger picture than the 5 × 3 of the others.
    auto png = [&](int type, int depth, test::RowFn row, std::vector<std::array<uint8_t, 3>> palette = {},
                   std::vector<uint16_t> trns = {}, bool interlaced = false, uint32_t ww = 5,
                   uint32_t hh = 3) {
        PngSpec s;
        s.width = ww, s.height = hh, s.color_type = type, s.bit_depth = depth, s.row = std::move(row);
        s.palette = std::move(palette), s.trns = std::move(trns), s.interlaced = interlaced;
        return test::write_png(s);
    };
    // The fifth colour is used by the 8-bit palette case alone; two-bit indices reach only the
    // first four.
    const std::vector<std::array<uint8_t, 3>> pal = {
        {10, 20, 30}, {200, 0, 0}, {0, 250, 0}, {1, 2, 3}, {9, 9, 9}};
    auto grey_of = [](uint32_t x, uint32_t y) { return uint8_t(x * 50 + y); };

    std::vector<LayoutCase> cases = {
        {"rgb8",
         png(PNG_COLOR_TYPE_RGB, 8,
             [&](uint32_t y, uint8_t* r) {
                 for (uint32_t x = 0; x < w; ++x)
                     r[3 * x] = uint8_t(x * 40), r[3 * x + 1] = uint8_t(y * 60), r[3 * x + 2] = 200;
             }),
         w, h, 3,
         [](uint32_t x, uint32_t y) {
             return Rgba{uint8_t(x * 40), uint8_t(y * 60), 200, 255};
         }},
        {"rgba8",
         png(PNG_COLOR_TYPE_RGB_ALPHA, 8,
             [&](uint32_t y, uint8_t* r) {
                 for (uint32_t x = 0; x < w; ++x)
                     r[4 * x] = uint8_t(x), r[4 * x + 1] = uint8_t(y), r[4 * x + 2] = 7,
                           r[4 * x + 3] = uint8_t(50 * x);
             }),
         w, h, 4,
         [](uint32_t x, uint32_t y) {
             return Rgba{uint8_t(x), uint8_t(y), 7, uint8_t(50 * x)};
         }},
        {"grey8",
         png(PNG_COLOR_TYPE_GRAY, 8,
             [&](uint32_t y, uint8_t* r) {
                 for (uint32_t x = 0; x < w; ++x) r[x] = grey_of(x, y);
             }),
         w, h, 1,
         [&](uint32_t x, uint32_t y) {
             return Rgba{grey_of(x, y), grey_of(x, y), grey_of(x, y), 255};
         }},
        {"grey_alpha8",
         png(PNG_COLOR_TYPE_GRAY_ALPHA, 8,
             [&](uint32_t y, uint8_t* r) {
                 for (uint32_t x = 0; x < w; ++x) r[2 * x] = grey_of(x, y), r[2 * x + 1] = uint8_t(255 - x);
             }),
         w, h, 2,
         [&](uint32_t x, uint32_t y) {
             return Rgba{grey_of(x, y), grey_of(x, y), grey_of(x, y), uint8_t(255 - x)};
         }},
        {"grey1", png(PNG_COLOR_TYPE_GRAY, 1, [&](uint32_t y, uint8_t* r) { r[0] = y == 1 ? 0xA8 : 0x50; }),
         w, h, 1,
         [](uint32_t x, uint32_t y) {
             // The leftmost pixel is the highest bit: 0xA8 is 10101000, so row 1 starts on, off,
             // on, off, on. Five pixels leave the low three bits as padding, and a set bit scales
             // to 255.
             const bool on = ((y == 1 ? 0xA8 : 0x50) >> (7 - x)) & 1;
             const uint8_t v = on ? 255 : 0;
             return Rgba{v, v, v, 255};
         }},
        {"grey4",
         png(PNG_COLOR_TYPE_GRAY, 4,
             [&](uint32_t y, uint8_t* r) {
                 // Five samples of four bits fill two and a half bytes, high half first, so the
                 // low half of the last byte is padding.
                 r[0] = uint8_t(0x01 + y), r[1] = 0x23, r[2] = 0xF0;  // samples 0, 1+y, 2, 3, 15
             }),
         w, h, 1,
         [](uint32_t x, uint32_t y) {
             const uint8_t v4[] = {0, uint8_t(1 + y), 2, 3, 15};
             // Multiplying by 17 spreads 0 to 15 evenly over 0 to 255: 3 becomes 51 and 15 becomes
             // 255.
             const uint8_t v = uint8_t(v4[x] * 17);
             return Rgba{v, v, v, 255};
         }},
        {"rgb16",
         png(PNG_COLOR_TYPE_RGB, 16,
             [&](uint32_t y, uint8_t* r) {
                 for (uint32_t x = 0; x < w; ++x) {
                     put_be16(r + 6 * x, 0x1234 * (x + 1));
                     // 0x0101 is 257, exactly one 8-bit step, so the green of rows 0, 1 and 2 is
                     // 255, 254 and 253.
                     put_be16(r + 6 * x + 2, 0xFFFF - 0x0101 * y);
                     // 128 / 257 is 0.498, just under a half, so this sample must round down to 0.
                     put_be16(r + 6 * x + 4, 0x0080);
                 }
             }),
         w, h, 3,
         [](uint32_t x, uint32_t y) {
             return Rgba{scale16(0x1234 * (x + 1)), scale16(0xFFFF - 0x0101 * y), scale16(0x0080), 255};
         }},
        {"grey_alpha16",
         png(PNG_COLOR_TYPE_GRAY_ALPHA, 16,
             [&](uint32_t y, uint8_t* r) {
                 for (uint32_t x = 0; x < w; ++x)
                     put_be16(r + 4 * x, 0x3000 * x + y), put_be16(r + 4 * x + 2, 0xFFFF);
             }),
         w, h, 2,
         [](uint32_t x, uint32_t y) {
             const uint8_t v = scale16(0x3000 * x + y);
             return Rgba{v, v, v, 255};
         }},
        {"palette8",
         png(
             PNG_COLOR_TYPE_PALETTE, 8,
             [&](uint32_t y, uint8_t* r) {
                 // The indices run 0 to 4 along the diagonals, so each of the five palette entries
                 // is looked up.
                 for (uint32_t x = 0; x < w; ++x) r[x] = uint8_t((x + y) % 5);
             },
             pal),
         w, h, 3,
         [&](uint32_t x, uint32_t y) {
             const auto c = pal[(x + y) % 5];
             return Rgba{c[0], c[1], c[2], 255};
         }},
        {"palette2_trns",
         png(PNG_COLOR_TYPE_PALETTE, 2, [&](uint32_t, uint8_t* r) { r[0] = 0x1B, r[1] = 0x40; },
             {pal[0], pal[1], pal[2], pal[3]}, {0, 128}),
         w, h, 4,
         [&](uint32_t x, uint32_t) {
             // The row bytes 0x1B and 0x40 hold two-bit indices, highest first: 00 01 10 11, then
             // 01. The transparency list covers only entries 0 and 1, with alpha 0 and 128;
             // entries past its end are opaque.
             const uint8_t idx[] = {0, 1, 2, 3, 1};
             const auto c = pal[idx[x]];
             return Rgba{c[0], c[1], c[2], uint8_t(idx[x] == 0 ? 0 : idx[x] == 1 ? 128 : 255)};
         }},
        {"rgb_colour_key",
         png(PNG_COLOR_TYPE_RGB, 8,
             [&](uint32_t, uint8_t* r) {
                 for (uint32_t x = 0; x < w; ++x) r[3 * x] = uint8_t(x), r[3 * x + 1] = 2, r[3 * x + 2] = 3;
             },
             {}, {1, 2, 3}),
         w, h, 4,
         [](uint32_t x, uint32_t) {
             // The key is the colour 1, 2, 3 and a pixel must match in all three samples, so only
             // column 1 turns transparent. It keeps its colour, and the picture gains a fourth
             // channel.
             return Rgba{uint8_t(x), 2, 3, uint8_t(x == 1 ? 0 : 255)};
         }},
        {"grey_key",
         png(PNG_COLOR_TYPE_GRAY, 8,
             [&](uint32_t y, uint8_t* r) {
                 for (uint32_t x = 0; x < w; ++x) r[x] = uint8_t(x + y);
             },
             {}, {2}),
         w, h, 2,
         [](uint32_t x, uint32_t y) {
             // A grey key adds an alpha channel to a grey picture, hence 2 channels. The pixels
             // where x + y is 2 keep the value 2 and get alpha 0.
             const uint8_t v = uint8_t(x + y);
             return Rgba{v, v, v, uint8_t(v == 2 ? 0 : 255)};
         }},
        {"interlaced",
         png(
             PNG_COLOR_TYPE_RGB, 8,
             [&](uint32_t y, uint8_t* r) {
                 // At 11 × 9 every pass of the interlacing holds pixels. The third pass starts at
                 // row 4, so a picture three rows high would leave it empty.
                 for (uint32_t x = 0; x < 11; ++x)
                     r[3 * x] = uint8_t(x * 20), r[3 * x + 1] = uint8_t(y * 30),
                           r[3 * x + 2] = uint8_t(x ^ y);
             },
             {}, {}, true, 11, 9),
         11, 9, 3,
         [](uint32_t x, uint32_t y) {
             return Rgba{uint8_t(x * 20), uint8_t(y * 30), uint8_t(x ^ y), 255};
         }},
    };
    expect_layouts(cases);
}

TEST(ImageDecoders, JpegLayoutsDecodeToRgb) {
    // Builds a JPEG of a single colour, which survives the lossy coding to within a step or two
    // per channel. A size of 17 × 9 is no multiple of 8, so the blocks at the right and bottom
    // edges are only partly shown.
    auto flat = [](int components, std::array<uint8_t, 4> v, bool ycck = false, bool adobe = true,
                   bool progressive = false) {
        JpegSpec s;
        s.width = 17, s.height = 9, s.components = components, s.ycck = ycck, s.adobe_marker = adobe;
        s.progressive = progressive;
        // v holds four samples, so components may be 4 at most; fewer components leave the rest
        // unread.
        s.row = [=](uint32_t, uint8_t* r) {
            for (uint32_t x = 0; x < 17; ++x)
                for (int c = 0; c < components; ++c) r[x * components + c] = v[c];
        };
        return test::write_jpeg(s);
    };
    auto rgb = [](uint8_t r, uint8_t g, uint8_t b) {
        return [=](uint32_t, uint32_t) { return Rgba{r, g, b, 255}; };
    };
    // Ink C 51, M 102, Y 0, K 0 is R 204, G 153, B 255. Writers with an Adobe marker store 255 - ink.
    const std::vector<LayoutCase> cases = {
        {"rgb", flat(3, {200, 100, 50}), 17, 9, 3, rgb(200, 100, 50), 2},
        {"rgb_progressive", flat(3, {10, 220, 130}, false, true, true), 17, 9, 3, rgb(10, 220, 130), 2},
        {"grey", flat(1, {77}), 17, 9, 3, rgb(77, 77, 77), 1},
        {"cmyk_adobe_inverted", flat(4, {204, 153, 255, 255}), 17, 9, 3, rgb(204, 153, 255), 2},
        {"cmyk_plain", flat(4, {51, 102, 0, 0}, false, false), 17, 9, 3, rgb(204, 153, 255), 2},
        {"ycck_adobe", flat(4, {204, 153, 255, 255}, true), 17, 9, 3, rgb(204, 153, 255), 3},
        {"cmyk_black_ink", flat(4, {255, 255, 255, 127}), 17, 9, 3, rgb(127, 127, 127), 2},
    };
    // In cmyk_black_ink the first three planes store 255, which is no ink, and black stores 127,
    // so each colour is 255 × 127 / 255 = 127. The grey file is expected with 3 channels, as every
    // JPEG here decodes to RGB.
    expect_layouts(cases);
}

TEST(ImageDecoders, GifFirstFrameOnItsCanvas) {
    const std::vector<std::array<uint8_t, 3>> map = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    // Lists one colour index per pixel, row by row in display order; f gives the index from the
    // position inside the frame, not on the canvas.
    auto indices = [](uint32_t w, uint32_t h, auto f) {
        std::vector<uint8_t> v;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) v.push_back(uint8_t(f(x, y)));
        return v;
    };
    auto colour = [&](uint8_t i) { return Rgba{map[i][0], map[i][1], map[i][2], 255}; };
    const auto pattern = [](uint32_t x, uint32_t y) { return (x + 2 * y) % 4; };

    GifFrame whole{0, 0, 6, 4, false, -1, {}, indices(6, 4, pattern)};
    // Every pixel is index 3, so a decoder that went on to the second frame would return a blue
    // canvas instead of the pattern.
    GifFrame second{0, 0, 6, 4, false, -1, {}, indices(6, 4, [](uint32_t, uint32_t) { return 3; })};
    // Placed at (2, 1) with index 1 transparent. The index equals the frame's column, so the
    // frame's middle column, canvas column 3, shows through.
    GifFrame inset{2, 1, 3, 2, false, 1, {}, indices(3, 2, [](uint32_t x, uint32_t) { return x; })};
    // Interlaced GIF rows are stored as 0 and 8, then 4, then 2, 6 and 10, then the odd ones.
    // Eleven rows put data in each of these four passes, and y % 4 shows a row that lands in the
    // wrong place.
    GifFrame interlaced{0,    0,  5,  11,
                        true, -1, {}, indices(5, 11, [](uint32_t, uint32_t y) { return y % 4; })};
    // Brings its own colour map, which must win over the global one: index 0 is 9, 8, 7 here and
    // black there.
    GifFrame local{
        0, 0, 2, 2, false, -1, {{9, 8, 7}, {6, 5, 4}}, indices(2, 2, [](uint32_t x, uint32_t) { return x; })};
    // A 4 × 4 frame at (4, 2) on a 6 × 4 screen: only its top left 2 × 2 pixels fit, and the
    // canvas must not grow for the rest.
    GifFrame clipped{4, 2, 4, 4, false, -1, {}, indices(4, 4, [](uint32_t, uint32_t) { return 2; })};

    const std::vector<LayoutCase> cases = {
        {"two_frames", test::write_gif(6, 4, map, {whole, second}), 6, 4, 4,
         [&](uint32_t x, uint32_t y) { return colour(uint8_t(pattern(x, y))); }},
        {"inset_with_transparency", test::write_gif(6, 4, map, {inset}), 6, 4, 4,
         [&](uint32_t x, uint32_t y) {
             // Canvas outside the frame and transparent pixels inside it are both expected as four
             // zero bytes; the transparent pixel does not take the colour its index has in the
             // map.
             const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
             return inside && x - 2 != 1 ? colour(uint8_t(x - 2)) : Rgba{0, 0, 0, 0};
         }},
        {"interlaced", test::write_gif(5, 11, map, {interlaced}), 5, 11, 4,
         [&](uint32_t, uint32_t y) { return colour(uint8_t(y % 4)); }},
        {"local_map", test::write_gif(2, 2, map, {local}), 2, 2, 4,
         [](uint32_t x, uint32_t) {
             return x == 0 ? Rgba{9, 8, 7, 255} : Rgba{6, 5, 4, 255};
         }},
        {"frame_past_the_screen", test::write_gif(6, 4, map, {clipped}), 6, 4, 4,
         [&](uint32_t x, uint32_t y) {
             return x >= 4 && y >= 2 ? colour(2) : Rgba{0, 0, 0, 0};
         }},
    };
    expect_layouts(cases);
}

TEST(ImageDecoders, WebPLosslessLossyAndAnimated) {
    const uint32_t w = 7, h = 5;
    // Alpha runs from 100 to 220 and never reaches 0, since libwebp's encoder may change the
    // colour under fully transparent pixels, and the lossless case compares exactly.
    auto px = [](uint32_t x, uint32_t y) {
        return Rgba{uint8_t(x * 30), uint8_t(y * 50), uint8_t(x * y), uint8_t(100 + x * 20)};
    };
    const Bytes rgba = rgba_expected(w, h, px);
    const Bytes rgb = without_alpha(rgba);
    // One flat colour keeps the loss of the lossy case within its tolerance of 3.
    const Bytes flat = without_alpha(rgba_expected(16, 16, [](uint32_t, uint32_t) {
        return Rgba{90, 160, 40, 255};
    }));
    // Opaque and unlike the first frame, so returning or blending in the second frame would change
    // the compared pixels.
    const Bytes frame2 = rgba_expected(w, h, [](uint32_t, uint32_t) { return Rgba{1, 2, 3, 255}; });

    const std::vector<LayoutCase> cases = {
        {"lossless_rgb", test::write_webp(rgb, w, h, 3, true), w, h, 3,
         [&](uint32_t x, uint32_t y) {
             return Rgba{px(x, y).r, px(x, y).g, px(x, y).b, 255};
         }},
        {"lossless_rgba", test::write_webp(rgba, w, h, 4, true), w, h, 4, px},
        {"lossy_rgb", test::write_webp(flat, 16, 16, 3, false, 95), 16, 16, 3,
         [](uint32_t, uint32_t) {
             return Rgba{90, 160, 40, 255};
         },
         3},
        {"animated_first_frame", test::write_animated_webp({rgba, frame2}, w, h), w, h, 4, px},
    };
    expect_layouts(cases);
}

// Pictures of many pieces of bitstream decode as libwebp decodes them whole, and an animation's first
// frame as libwebp's frame decoder composes it on its canvas: at its offset, translucent pixels and
// all, whether the frame is lossy, lossy with alpha or lossless, blended or not.
TEST(ImageDecoders, WebPInPiecesAndFirstFramesAsLibwebpDecodesThem) {
    // A fixed seed gives the same bytes on every run. The lambda advances it by reference, so
    // successive calls return different noise.
    uint32_t seed = 7;
    auto noise = [&](uint32_t w, uint32_t h, int channels) {
        Bytes out(size_t(w) * h * size_t(channels));
        for (size_t i = 0; i < out.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            // Every seventh byte is pseudo-random and the others follow a slow ramp. The random
            // share keeps the encoded files from shrinking to almost nothing.
            out[i] = uint8_t(i % 7 == 0 ? seed >> 24 : (i / 3) % 251);
        }
        return out;
    };
    const Bytes rgba = noise(300, 200, 4), rgb = noise(300, 200, 3);
    for (const Bytes& still :
         {test::write_webp(rgb, 300, 200, 3, false, 80), test::write_webp(rgba, 300, 200, 4, false, 80),
          test::write_webp(rgba, 300, 200, 4, true)}) {
        // If a change to the noise or the encoder settings made the file small, this stops the
        // test instead of letting it pass on a stream too short to be fed in many pieces.
        ASSERT_GT(still.size(), 4 * 1024u);
        WebPBitstreamFeatures f;
        ASSERT_EQ(WebPGetFeatures(still.data(), still.size(), &f), VP8_STATUS_OK);
        int w = 0, h = 0;
        // libwebp's one-call decode is the reference. RGB or RGBA is chosen by the file's own
        // alpha flag, so that the channel count matches that of the decoded picture.
        uint8_t* want = f.has_alpha ? WebPDecodeRGBA(still.data(), still.size(), &w, &h)
                                    : WebPDecodeRGB(still.data(), still.size(), &w, &h);
        ASSERT_NE(want, nullptr);
        // The buffer belongs to libwebp and must be released with WebPFree, so the pixels are
        // copied out first.
        const Bytes want_bytes(want, want + size_t(w) * size_t(h) * (f.has_alpha ? 4 : 3));
        WebPFree(want);
        auto picture = decode_picture_as(still, ImageFormat::WebP);
        ASSERT_TRUE(picture) << picture.error();
        // Exact even for the lossy file, because both sides decode the same bitstream.
        EXPECT_EQ(picture->samples, want_bytes);
    }

    // A still WebP file and where it goes on the canvas. WebP stores frame offsets halved, so x
    // and y must be even, and the frame has to fit: 7 rows at offset 6 end exactly at the canvas
    // height of 13.
    struct Frame {
        const char* name;
        Bytes still;
        uint32_t x, y;
        bool blend;
    };
    const Bytes small_rgba = noise(9, 7, 4);
    const std::vector<Frame> frames = {
        {"lossless, translucent, blended", test::write_webp(small_rgba, 9, 7, 4, true), 4, 2, true},
        {"lossy with alpha, not blended", test::write_webp(small_rgba, 9, 7, 4, false, 70), 0, 6, false},
        {"lossy", test::write_webp(without_alpha(small_rgba), 9, 7, 3, false, 70), 6, 0, true},
        {"the whole canvas", test::write_webp(noise(16, 13, 4), 16, 13, 4, true), 0, 0, true},
    };
    for (const Frame& frame : frames) {
        SCOPED_TRACE(frame.name);
        const Bytes file = test::webp_frame_on_canvas(frame.still, 16, 13, frame.x, frame.y, frame.blend);
        // Only points into file, so file must outlive the decoder made from it.
        const WebPData data{file.data(), file.size()};
        WebPAnimDecoderOptions options;
        // Fills the whole options struct with defaults, so the colour mode has to be set after it.
        ASSERT_TRUE(WebPAnimDecoderOptionsInit(&options));
        options.color_mode = MODE_RGBA;
        WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &options);
        ASSERT_NE(dec, nullptr);
        uint8_t* canvas = nullptr;
        int timestamp = 0;
        ASSERT_TRUE(WebPAnimDecoderGetNext(dec, &canvas, &timestamp));
        // The canvas is owned by the decoder and goes away with it, so its 16 × 13 × 4 = 832 bytes
        // are copied before the delete.
        const Bytes want(canvas, canvas + 16 * 13 * 4);
        WebPAnimDecoderDelete(dec);
        auto picture = decode_picture_as(file, ImageFormat::WebP);
        ASSERT_TRUE(picture) << picture.error();
        // Four channels even for the lossy frame without alpha, because the canvas around a
        // smaller frame is part of the picture.
        EXPECT_EQ(picture->channels, 4);
        EXPECT_EQ(picture->samples, want);
        auto converted = decode_rgb8(file);
        ASSERT_TRUE(converted) << converted.error();
        EXPECT_EQ(converted->pixels, without_alpha(want));
    }
}

TEST(ImageDecoders, BmpLayoutsDecodeToTheirPixels) {
    // The fields are header size, width, height, bits per pixel, compression, masks, palette and
    // pixel data. A negative height marks rows stored top first.
    auto bmp = [](BmpSpec s) { return test::write_bmp(s); };
    const std::vector<std::array<uint8_t, 3>> pal = {{0, 0, 0}, {255, 255, 255}, {200, 10, 20}, {5, 6, 7}};
    // A 3 × 2 picture: top row red, green, blue; bottom row white, black, grey.
    const Rgba top[3] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
    const Rgba bottom[3] = {{255, 255, 255, 255}, {0, 0, 0, 255}, {128, 128, 128, 255}};
    auto picture = [&](uint32_t x, uint32_t y) { return y == 0 ? top[x] : bottom[x]; };
    // Rows as B, G, R, padded to 4 bytes.
    const Bytes bgr_top = {0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0};
    // Three pixels take 9 bytes, so 3 bytes of padding follow to reach 12. Without them the second
    // row would start at the wrong byte.
    const Bytes bgr_bottom = {255, 255, 255, 0, 0, 0, 128, 128, 128, 0, 0, 0};
    // The order of the parts is the order of the rows in the file, so bottom-up files pass the
    // bottom row first.
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };

    const std::vector<LayoutCase> cases = {
        {"bgr24_bottom_up", bmp({40, 3, 2, 24, 0, {}, {}, cat({bgr_bottom, bgr_top})}), 3, 2, 3, picture},
        {"bgr24_top_down", bmp({40, 3, -2, 24, 0, {}, {}, cat({bgr_top, bgr_bottom})}), 3, 2, 3, picture},
        {"core_header_bgr24", bmp({12, 3, 2, 24, 0, {}, {}, cat({bgr_bottom, bgr_top})}), 3, 2, 3, picture},
        {"bgrx32", bmp({40, 2, 1, 32, 0, {}, {}, {1, 2, 3, 99, 4, 5, 6, 0}}), 2, 1, 3,
         [](uint32_t x, uint32_t) {
             // Without a mask for it the fourth byte is ignored: 99 and 0 both come out as alpha
             // 255.
             return x == 0 ? Rgba{3, 2, 1, 255} : Rgba{6, 5, 4, 255};
         }},
        {"v4_masks_with_alpha",
         bmp({108, 2, 1, 32, 3, {0xFF00, 0xFF0000, 0xFF000000, 0xFF}, {}, {10, 20, 30, 40, 50, 60, 70, 80}}),
         2, 1, 4,
         [](uint32_t x, uint32_t) {
             // The pixel is a little-endian number, so the mask 0xFF00 selects the second byte.
             // From 10, 20, 30, 40 red is 20, green 30, blue 40, and alpha, with the mask 0xFF, is
             // 10.
             return x == 0 ? Rgba{20, 30, 40, 10} : Rgba{60, 70, 80, 50};
         }},
        {"rgb555", bmp({40, 2, 1, 16, 0, {}, {}, {0x00, 0x7C, 0xFF, 0x03}}), 2, 1,
         3,  // pure red, then G 31 B 31
         [](uint32_t x, uint32_t) {
             return x == 0 ? Rgba{255, 0, 0, 255} : Rgba{0, 255, 255, 255};
         }},
        {"rgb565_masks_after_header",
         bmp({40, 2, 1, 16, 3, {0xF800, 0x07E0, 0x001F}, {}, {0xE0, 0x07, 0x10, 0x00}}), 2, 1, 3,
         [](uint32_t x, uint32_t) {
             // The pixels are 0x07E0, where all six green bits are set and give 255, and 0x0010,
             // where blue is 16 of 31: 16 × 255 / 31 = 131.6, rounded to 132.
             return x == 0 ? Rgba{0, 255, 0, 255} : Rgba{0, 0, 132, 255};
         }},
        {"palette8", bmp({40, 3, 1, 8, 0, {}, pal, {2, 3, 9, 0}}), 3, 1, 3,
         [&](uint32_t x, uint32_t) {
             const uint8_t idx[] = {2, 3, 9};
             // Index 9 lies past the four palette entries and is expected as opaque black, not as
             // an error.
             return idx[x] < pal.size() ? Rgba{pal[idx[x]][0], pal[idx[x]][1], pal[idx[x]][2], 255}
                                        : Rgba{0, 0, 0, 255};
         }},
        {"palette4", bmp({40, 3, 1, 4, 0, {}, pal, {0x21, 0x30, 0, 0}}), 3, 1, 3,
         [&](uint32_t x, uint32_t) {
             // Two pixels share a byte, high half first: 0x21 and 0x30 are 2, 1, 3 and an unused
             // 0.
             const uint8_t idx[] = {2, 1, 3};
             return Rgba{pal[idx[x]][0], pal[idx[x]][1], pal[idx[x]][2], 255};
         }},
        {"palette1", bmp({40, 10, 1, 1, 0, {}, {pal[0], pal[2]}, {0xA5, 0x40, 0, 0}}), 10, 1, 3,
         [&](uint32_t x, uint32_t) {
             // The bytes 0xA5 and 0x40 read as one 16-bit number, with column 0 at bit 15. The ten
             // pixels run into the second byte, and its last six bits are padding.
             const bool on = ((0xA540 >> (15 - x)) & 1) != 0;
             return on ? Rgba{200, 10, 20, 255} : Rgba{0, 0, 0, 255};
         }},
        // RLE8, bottom row first: a run of 2 × index 2, a literal of 3, 1, 2 (padded; the last two fall
        // outside), end of row; a move right by 1 and up by 0; a run of 1 × index 1; end of picture.
        {"rle8", bmp({40, 3, 2, 8, 1, {}, pal, {2, 2, 0, 3, 3, 1, 2, 0, 0, 0, 0, 2, 1, 0, 1, 1, 0, 1}}), 3, 2,
         3,
         [&](uint32_t x, uint32_t y) {
             // y counts from the top while the data starts with the bottom row, so the first run
             // and the literal belong to y 1. Of the literal 3, 1, 2 only the 3 still fits, in
             // column 2.
             if (y == 1) return x < 2 ? Rgba{200, 10, 20, 255} : Rgba{5, 6, 7, 255};
             return x == 1 ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255};
         }},
        // RLE4: a run of 3 alternating 2, 1; end of picture (one row).
        {"rle4", bmp({40, 4, 1, 4, 2, {}, pal, {3, 0x21, 0, 1}}), 4, 1, 3,
         [&](uint32_t x, uint32_t) {
             // A four-bit run alternates the halves of its byte, so 3 pixels of 0x21 are 2, 1, 2.
             // The fourth pixel is never written and stays black.
             const uint8_t idx[] = {2, 1, 2, 0};
             return x < 3 ? Rgba{pal[idx[x]][0], pal[idx[x]][1], pal[idx[x]][2], 255} : Rgba{0, 0, 0, 255};
         }},
        // An early end of picture: the bottom row's first two pixels, the rest background.
        {"rle8 ended early", bmp({40, 3, 2, 8, 1, {}, pal, {2, 2, 0, 1}}), 3, 2, 3,
         [&](uint32_t x, uint32_t y) {
             // The end mark makes a short picture complete; the same lack of pixels without the
             // mark is an error in the failure test below.
             return y == 1 && x < 2 ? Rgba{200, 10, 20, 255} : Rgba{0, 0, 0, 255};
         }},
        // Data without an end-of-bitmap mark that ends past the last pixel is whole; pixels that an
        // early end of row or a move skipped stay background. Ending with a run on the last row (the
        // bottom row's last pixel skipped by its end of row):
        {"rle8 without its mark, ending at the last pixel", bmp({40, 3, 2, 8, 1, {}, pal, {2, 2, 0, 0, 3, 1}}), 3,
         2, 3,
         [&](uint32_t x, uint32_t y) {
             // The run of 2 and the end of row leave column 2 of the bottom row black, then the
             // run of 3 × index 1 fills the top row up to its last pixel.
             if (y == 0) return Rgba{255, 255, 255, 255};
             return x < 2 ? Rgba{200, 10, 20, 255} : Rgba{0, 0, 0, 255};
         }},
        {"rle8 without its mark, ending with the last end of row",
         bmp({40, 3, 2, 8, 1, {}, pal, {3, 1, 0, 0, 3, 2, 0, 0}}), 3, 2, 3,
         [&](uint32_t, uint32_t y) {
             // Both rows are full, and the last end of row moves past the top of the picture,
             // which must not be taken for missing data.
             return y == 0 ? Rgba{200, 10, 20, 255} : Rgba{255, 255, 255, 255};
         }},
        {"rle8 without its mark, a move past the top", bmp({40, 3, 2, 8, 1, {}, pal, {1, 3, 0, 2, 0, 5}}), 3, 2,
         3,
         [&](uint32_t x, uint32_t y) {
             // After one pixel of index 3 the move goes 0 right and 5 up in a picture of 2 rows.
             // It passes the last pixel, so the skipped pixels stay black and the file is whole.
             return y == 1 && x == 0 ? Rgba{5, 6, 7, 255} : Rgba{0, 0, 0, 255};
         }},
        {"rle8 without its mark, ending with a literal", bmp({40, 3, 1, 8, 1, {}, pal, {0, 3, 1, 2, 3, 0}}), 3, 1,
         3,
         [&](uint32_t x, uint32_t) {
             // The literal holds the indices 1, 2, 3, hence x + 1; the 0 after them pads it to an
             // even length.
             return Rgba{pal[x + 1][0], pal[x + 1][1], pal[x + 1][2], 255};
         }},
        {"rle4 without its mark, ending at the last pixel", bmp({40, 4, 1, 4, 2, {}, pal, {4, 0x21}}), 4, 1, 3,
         [&](uint32_t x, uint32_t) {
             // The run of 4 × 0x21 gives 2, 1, 2, 1, so odd columns have index 1.
             const uint8_t i = x % 2 ? 1 : 2;
             return Rgba{pal[i][0], pal[i][1], pal[i][2], 255};
         }},
    };
    expect_layouts(cases);
}

// ---- Failures -----------------------------------------------------------------------------------------

Bytes png_chunk(const char* type, const Bytes& data) {
    // The length field counts the data alone, not the type or the CRC, and is stored high byte
    // first.
    Bytes c = {uint8_t(data.size() >> 24), uint8_t(data.size() >> 16), uint8_t(data.size() >> 8),
               uint8_t(data.size())};
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    // The CRC covers the type and the data but not the length. It has to be right, or libpng would
    // report a CRC error instead of the failure a test is after.
    const uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
    c.insert(c.end(), body.begin(), body.end());
    c.insert(c.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
    return c;
}

// A PNG signature, an IHDR of w × h RGB, and an IDAT chunk header: enough for the header read.
Bytes png_header_only(uint32_t w, uint32_t h) {
    Bytes f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Width and height high byte first, then 8 bits per sample and colour type 2, which is RGB;
    // the size texts therefore count 3 bytes per pixel.
    const Bytes ihdr = {uint8_t(w >> 24),
                        uint8_t(w >> 16),
                        uint8_t(w >> 8),
                        uint8_t(w),
                        uint8_t(h >> 24),
                        uint8_t(h >> 16),
                        uint8_t(h >> 8),
                        uint8_t(h),
                        8,
                        2,
                        0,
                        0,
                        0};
    // The IDAT data is only a two-byte zlib header without any pixels, so this file suits tests
    // that end at the size and cannot be decoded.
    const Bytes a = png_chunk("IHDR", ihdr), b = png_chunk("IDAT", {0x78, 0x01});
    f.insert(f.end(), a.begin(), a.end());
    f.insert(f.end(), b.begin(), b.end());
    return f;
}

// The SOF0 frame size of a JPEG replaced.
Bytes jpeg_with_size(Bytes f, uint16_t w, uint16_t h) {
    // Looks for the baseline marker only, so a progressive file, which uses SOF2, would come back
    // unchanged. The first match ends the search, and the loop bound keeps the write at i + 8
    // inside the file.
    for (size_t i = 0; i + 9 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] == 0xC0) {
            // The height comes before the width in the frame header.
            f[i + 5] = uint8_t(h >> 8), f[i + 6] = uint8_t(h), f[i + 7] = uint8_t(w >> 8),
                  f[i + 8] = uint8_t(w);
            break;
        }
    return f;
}

// Works on its own copy and keeps the first n bytes. n must not exceed the size, since resize
// would then append zeros instead of cutting.
Bytes cut(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

TEST(ImageDecoders, EveryLibraryFailureHasOneText) {
    PngSpec ps;
    ps.width = 40, ps.height = 30;
    ps.row = [](uint32_t y, uint8_t* r) {
        for (uint32_t i = 0; i < 120; ++i) r[i] = uint8_t(i * 7 + y * 13);
    };
    const Bytes png = test::write_png(ps);
    Bytes png_bad_crc = png;
    // 8 bytes of signature, 4 of length, 4 of type and 13 of data put the first CRC byte at 29.
    png_bad_crc[29] ^= 1;  // inside the IHDR CRC
    Bytes png_bad_data = png;
    // The offset is the signature, the 25-byte IHDR chunk, and the length and type of the IDAT.
    // The chunk's CRC is now wrong too, but zlib sees the data before the end of the chunk is
    // reached, so its text is the expected one.
    png_bad_data[8 + 25 + 8] = 0x79;  // the IDAT's zlib header: not a multiple of 31
    Bytes png_zero_width = png_header_only(0, 5);

    JpegSpec js;
    js.width = 64, js.height = 64;
    js.row = [](uint32_t y, uint8_t* r) {
        for (uint32_t i = 0; i < 192; ++i) r[i] = uint8_t(i ^ y);
    };
    const Bytes jpeg = test::write_jpeg(js);

    const std::vector<std::array<uint8_t, 3>> map = {{0, 0, 0}, {255, 255, 255}};
    const Bytes gif =
        test::write_gif(8, 8, map, {GifFrame{0, 0, 8, 8, false, -1, {}, std::vector<uint8_t>(64, 1)}});
    // The flag byte 0x80 announces a global map of two colours, which follows in six bytes; then
    // the trailer 0x3B comes where a frame would be.
    const Bytes gif_no_image = {'G',  'I', 'F', '8', '9', 'a', 2,   0,   2,   0,
                                0x80, 0,   0,   0,   0,   0,   255, 255, 255, 0x3B};
    // Neither the screen's flag byte nor the frame's announces a colour map, so the frame's
    // indices have no colours.
    const Bytes gif_no_map = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x00, 0,    0, 0x2C, 0,
                              0,   0,   0,   2,   0,   2,   0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B};
    const Bytes gif_no_size = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 2, 0, 0x00, 0, 0, 0x3B};
    // Holds nothing but a header and a trailer. The size error is expected rather than the one for
    // a missing image, so the screen size must be checked before a frame is looked for.
    const Bytes gif_huge = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0, 0, 0x3B};

    const Bytes rgb(12 * 10 * 3, 77);
    const Bytes webp = test::write_webp(rgb, 12, 10, 3, true);
    Bytes webp_garbage = webp;
    // The first 20 bytes, the RIFF header and the chunk header, stay intact, so the file still
    // counts as WebP and the failure comes from the bitstream.
    for (size_t i = 20; i < webp_garbage.size(); ++i) webp_garbage[i] = uint8_t(i * 37);

    auto bmp = [](BmpSpec s) { return test::write_bmp(s); };
    const std::string kRleEnds = "BMP: RLE data ends before the end of the bitmap";
    Bytes bmp_dib64 = bmp({40, 1, 1, 24, 0, {}, {}, Bytes(4)});
    // Offset 14, right after the file header, holds the size of the info header, from which the
    // reader tells the BMP variants apart.
    bmp_dib64[14] = 64;
    Bytes bmp_short_palette = bmp({40, 1, 1, 8, 0, {}, {{1, 2, 3}}, {}});
    // Offset 46 is 14 bytes of file header plus 32 into the info header, where the number of
    // palette colours is stored.
    bmp_short_palette[46] = 4;  // claims 4 colours, holds 1

    const std::pair<Bytes, std::string> cases[] = {
        {{'a', 'b', 'c'}, "The image format could not be determined"},
        {{'I', 'I', 0x2A, 0, 8, 0, 0, 0}, "The image format TIFF is not supported"},
        {png_bad_crc, "PNG: IHDR: CRC error"},
        {cut(png, png.size() - 30), "PNG: unexpected end of data"},
        {cut(png, 40), "PNG: unexpected end of data"},
        {png_bad_data, "PNG: IDAT: incorrect header check"},
        {png_zero_width, "PNG: Invalid IHDR data"},
        {png_header_only(70000, 70000),
         "PNG: Image too large: 70000x70000 needs 14700000000 bytes, limit 536870912"},
        {cut(jpeg, jpeg.size() / 2), "JPEG: Premature end of JPEG file"},
        {cut(jpeg, 3), "JPEG: Premature end of JPEG file"},
        {test::jpeg_tables_only(), "JPEG: JPEG datastream contains no image"},
        {jpeg_with_size(jpeg, 30000, 30000),
         "JPEG: Image too large: 30000x30000 needs 2700000000 bytes, limit 536870912"},
        {{0xFF, 0xD8, 0xFF, 0x4F, 0x00, 0x02, 0x00, 0x00}, "JPEG: Unsupported marker type 0x4f"},
        {cut(gif, 6), "GIF: no screen descriptor"},
        {cut(gif, gif.size() - 6), "GIF: failed to read the data (file truncated)"},
        {gif_no_image, "GIF: no image in the file"},
        {gif_no_map, "GIF: no colour map"},
        {gif_no_size, "GIF: image has no size"},
        {gif_huge, "GIF: Image too large: 65535x65535 needs 17179344900 bytes, limit 536870912"},
        {cut(webp, webp.size() - 5), "WebP: not enough data (file truncated)"},
        {webp_garbage, "WebP: bitstream error"},
        {{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0}, "BMP: header truncated"},
        {bmp_dib64, "BMP: unsupported header size 64"},
        {bmp({40, 0, 5, 24, 0, {}, {}, {}}), "BMP: invalid dimensions 0x5"},
        {bmp({40, 2, 0, 24, 0, {}, {}, {}}), "BMP: invalid dimensions 2x0"},
        {bmp({40, 1, 1, 3, 0, {}, {}, Bytes(4)}), "BMP: unsupported bit depth 3"},
        {bmp({40, 1, 1, 24, 1, {}, {}, Bytes(4)}), "BMP: unsupported compression 1 at 24 bits"},
        {bmp({40, 1, 1, 24, 4, {}, {}, Bytes(4)}), "BMP: unsupported compression 4 at 24 bits"},
        {bmp({40, 1, 1, 16, 3, {0xF0F0, 0x0F00, 0x000F}, {}, Bytes(4)}), "BMP: invalid bit masks"},
        {bmp({40, 1, 1, 16, 3, {0, 0x0F00, 0x000F}, {}, Bytes(4)}), "BMP: invalid bit masks"},
        {bmp_short_palette, "BMP: palette truncated"},
        {bmp({40, 30000, 30000, 24, 0, {}, {}, {}}),
         "BMP: Image too large: 30000x30000 needs 2700000000 bytes, limit 536870912"},
        {bmp({40, 3, 2, 24, 0, {}, {}, Bytes(23)}), "BMP: pixel data truncated"},
        // RLE data without its end-of-bitmap mark that ends before the last pixel: one pixel short on
        // the last row, at the start of the last row, inside a literal, inside a move, with no data at
        // all, and in four bits one pixel short or inside a literal.
        {bmp({40, 3, 2, 8, 1, {}, {{1, 2, 3}}, {2, 0, 0, 0, 2, 0}}), kRleEnds},
        {bmp({40, 3, 2, 8, 1, {}, {{1, 2, 3}}, {3, 0, 0, 0}}), kRleEnds},
        {bmp({40, 3, 2, 8, 1, {}, {{1, 2, 3}}, {0, 3, 0, 0}}), kRleEnds},
        {bmp({40, 3, 2, 8, 1, {}, {{1, 2, 3}}, {0, 2, 1}}), kRleEnds},
        {bmp({40, 3, 2, 8, 1, {}, {{1, 2, 3}}, {}}), kRleEnds},
        {bmp({40, 4, 1, 4, 2, {}, {{1, 2, 3}}, {3, 0x21}}), kRleEnds},
        {bmp({40, 4, 1, 4, 2, {}, {{1, 2, 3}}, {0, 4, 0x12}}), kRleEnds},
    };
    for (const auto& [file, text] : cases) {
        // Runs under the default budget, so the oversized files meet the fixed limit of 536870912
        // bytes, 512 MiB, and not the budget. The sizes count the decoded picture: 30000 × 30000 ×
        // 3 = 2700000000 for RGB, but 4 bytes per pixel for a GIF.
        auto r = decode_picture(file);
        ASSERT_FALSE(r) << text;
        // The whole text is compared, so a new library version that words a message differently
        // would show up here.
        EXPECT_EQ(r.error(), text);
    }
}

TEST(ImageDecoders, SizesAreReadAloneWithinTheAllocationLimit) {
    // 9000 × 7000 × 3 = 189000000 bytes is under the limit. The file has no pixels, so success
    // shows that the size is read without decoding.
    auto info = read_image_info(png_header_only(9000, 7000), ImageFormat::Png);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->width, 9000u);
    EXPECT_EQ(info->height, 7000u);
    // The size read applies the same limit as a decode: 20000 × 20000 × 3 = 1200000000 bytes is
    // refused although no pixel is asked for.
    EXPECT_EQ(read_image_info(png_header_only(20000, 20000), ImageFormat::Png).error(),
              "PNG: Image too large: 20000x20000 needs 1200000000 bytes, limit 536870912");
    EXPECT_EQ(read_image_info(Bytes{'I', 'I', 0x2A, 0}, ImageFormat::Tiff).error(),
              "The image format TIFF is not supported");
}

TEST(ImageDecoders, TheBudgetRefusesBeforeDecoding) {
    const Bytes png = test::solid_png(10, 10, 1, 2, 3);
    EXPECT_EQ(decode_picture(png, MemoryBudget{100}).error(),
              "PNG: Not enough memory: 10x10 needs 300 bytes, 100 available");
    // 10 × 10 × 3 = 300 bytes, so a budget equal to the need is enough, while 100 above is
    // refused.
    EXPECT_TRUE(decode_picture(png, MemoryBudget{300}));
    const Bytes gif = test::write_gif(10, 10, {{1, 1, 1}, {2, 2, 2}},
                                      {GifFrame{0, 0, 10, 10, false, -1, {}, std::vector<uint8_t>(100, 1)}});
    // A progressive JPEG keeps its coefficients in the library: the budget left after the output bounds them.
    JpegSpec js;
    js.width = 256, js.height = 256;
    js.row = [](uint32_t y, uint8_t* r) {
        for (uint32_t i = 0; i < 768; ++i) r[i] = uint8_t(i * 3 + y);
    };
    const Bytes baseline = test::write_jpeg(js);
    js.progressive = true;
    const Bytes progressive = test::write_jpeg(js);
    // The output's 196608 bytes plus 1000. The luma coefficients of a progressive file alone take
    // 256 × 256 × 2 = 131072 bytes, far more than what is left.
    const MemoryBudget tight{256 * 256 * 3 + 1000};
    // The baseline file holds the same picture, so its success shows that the refusal below comes
    // from the progressive coding and not from the size.
    EXPECT_TRUE(decode_picture(baseline, tight));
    EXPECT_EQ(decode_picture(progressive, tight).error(),
              "JPEG: the picture needs more decoder memory than allowed");
    EXPECT_TRUE(decode_picture(progressive, MemoryBudget{4 << 20}));
    // The converter returns RGB, yet the need is 10 × 10 × 4 = 400, because a GIF is first decoded
    // onto an RGBA canvas. One byte less is refused.
    EXPECT_EQ(decode_rgb8(gif, MemoryBudget{399}).error(),
              "GIF: Not enough memory: 10x10 needs 400 bytes, 399 available");
}

}  // namespace
}  // namespace qpx::app
