// What the GIF and JPEG readers read is what the picture needs: a GIF frame's rows only as far as its
// screen shows them, with the rows a frame must read checked like a screen's size; a JPEG's scans bounded
// as libjpeg reads them, and counted in the bytes as libjpeg reads them so that a stream over the bound is
// refused before any is decoded. Honest files give the pixels they gave before: GIF frames on and off
// their screen against a composition by hand, progressive JPEGs against a plain libjpeg decode.
#include <gtest/gtest.h>

#include <sstream>

#include "fixtures.h"
#include "image_files/full_decode.h"
#include "image_files/image_decoders.h"
#include "image_files/jpeg_reader.h"
#include "image_files/preview_loader.h"
#include "image_files/sampling.h"
#include "qpx/strf.h"
#include "test_images.h"

namespace qpx::app {
namespace {

using test::GifFrame;
using test::JpegScan;
using test::JpegSpec;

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

// ---- JPEG ---------------------------------------------------------------------------------------------

Bytes pattern_jpeg(uint32_t w, uint32_t h, bool progressive, std::vector<JpegScan> scans = {}) {
    JpegSpec s;
    s.width = w, s.height = h, s.progressive = progressive, s.scans = std::move(scans);
    s.row = [w](uint32_t y, uint8_t* r) {
        for (uint32_t i = 0; i < w * 3; ++i) r[i] = uint8_t(i * 7 + y * 13 + (i * y) % 29);
    };
    return test::write_jpeg(s);
}

// The frame size in the first SOF0, SOF1 or SOF2 segment replaced.
Bytes with_frame_size(Bytes f, uint16_t w, uint16_t h) {
    for (size_t i = 0; i + 9 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] >= 0xC0 && f[i + 1] <= 0xC2) {
            f[i + 5] = uint8_t(h >> 8), f[i + 6] = uint8_t(h), f[i + 7] = uint8_t(w >> 8),
                  f[i + 8] = uint8_t(w);
            break;
        }
    return f;
}

TEST(JpegScans, CountedByMarkersOutsideSegmentsAndData) {
    const Bytes sos = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Bytes soi = {0xFF, 0xD8}, eoi = {0xFF, 0xD9};
    // An APP1 segment holding the bytes of an SOS marker.
    const Bytes app1 = {0xFF, 0xE1, 0x00, 0x08, 'x', 0xFF, 0xDA, 0x00, 0x04, 'y'};
    // Data with a stuffed 0xFF before the byte of an SOS code, a restart marker, fill bytes before a
    // stuffed byte, and TEM.
    const Bytes data = {0x12, 0xFF, 0x00, 0xDA, 0x34, 0xFF, 0xD0, 0x56,
                        0xFF, 0xFF, 0x00, 0x78, 0xFF, 0x01, 0x9A};
    const Bytes fill = {0xFF, 0xFF};  // fill bytes before the next marker
    const Bytes long_sos = {0xFF, 0xDA, 0x01, 0x00, 0x01};
    // A segment with a length field below 2. The decoder skips the ones it does not read (APPn, COM,
    // DNL) by the field alone and reads on; it refuses the others.
    auto short_segment = [](uint8_t code, uint8_t length) { return Bytes{0xFF, code, 0x00, length}; };
    // A reserved code in a scan's data, whose next bytes would be a length covering what follows: the
    // decoder skips it without a length where it meets it at a restart.
    const Bytes reserved = {0x12, 0xFF, 0x02, 0x7F, 0xFF};

    const std::pair<Bytes, uint32_t> cases[] = {
        {pattern_jpeg(24, 16, false), 1},
        {pattern_jpeg(24, 16, true), 10},
        {cat({soi, app1, sos, data, fill, sos, data, eoi}), 2},
        {cat({soi, sos, data, app1, sos, data, eoi}), 2},      // a segment among a scan's data
        {cat({soi, sos, data, eoi, sos, data, sos, eoi}), 1},  // scans after the end of the image
        {cat({soi, sos, data, long_sos, data}), 1},            // a segment past the end of the bytes
        {cat({soi, sos, data, soi, sos, eoi}), 1},             // a second SOI, which the decoder refuses
        {cat({sos, data, sos}), 0},                            // no SOI
        {cat({soi, short_segment(0xFE, 0), sos, data, sos, data, eoi}), 2},  // COM
        {cat({soi, short_segment(0xFE, 1), sos, data, sos, data, eoi}), 2},
        {cat({soi, short_segment(0xE0, 0), sos, data, sos, data, eoi}), 2},  // APP0, read for JFIF
        {cat({soi, short_segment(0xE0, 1), sos, data, sos, data, eoi}), 2},
        {cat({soi, short_segment(0xEE, 0), sos, data, sos, data, eoi}), 2},  // APP14, read for Adobe
        {cat({soi, short_segment(0xEE, 1), sos, data, sos, data, eoi}), 2},
        {cat({soi, short_segment(0xE2, 0), sos, data, sos, data, eoi}), 2},  // APP2
        {cat({soi, short_segment(0xE2, 1), sos, data, sos, data, eoi}), 2},
        {cat({soi, short_segment(0xEF, 1), sos, data, sos, data, eoi}), 2},  // APP15
        {cat({soi, short_segment(0xDC, 0), sos, data, sos, data, eoi}), 2},  // DNL
        {cat({soi, sos, data, fill, short_segment(0xFE, 0), sos, data, eoi}), 2},
        {cat({soi, sos, data, short_segment(0xE1, 1), sos, data, eoi}), 2},  // among a scan's data
        {cat({soi, sos, data, short_segment(0xC4, 0), sos, data, eoi}), 1},  // DHT: refused
        {cat({soi, sos, data, short_segment(0xDB, 1), sos, data, eoi}), 1},  // DQT: refused
        {cat({soi, sos, data, short_segment(0xDD, 0), sos, data, eoi}), 1},  // DRI: refused
        {cat({soi, sos, data, short_segment(0xDA, 1), sos, data, eoi}), 1},  // SOS: refused
        {cat({soi, sos, reserved, sos, data, eoi}), 2},
        {cat({soi, sos, data, {0xFF, 0xD3, 0x00, 0x00}, sos, data, eoi}), 2},  // a restart marker
    };
    for (size_t k = 0; k < std::size(cases); ++k)
        EXPECT_EQ(count_jpeg_scans(cases[k].first), cases[k].second) << "case " << k;
}

// The stream with `segment` right after its SOI.
Bytes after_soi(Bytes jpeg, const Bytes& segment) {
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

TEST(JpegScans, OverTheBoundRefusedBeforeDecodingInEveryPath) {
    // 1,000 scans of no data on a frame of 8000 × 6000 (144,000,000 bytes of output): refused with no
    // output allocated and no scan read, so the stop test is never asked; also behind a segment that
    // the decoder skips by its length field alone.
    const Bytes plain = test::with_empty_scans(with_frame_size(pattern_jpeg(24, 16, true), 8000, 6000), 990);
    for (const Bytes& lead : {Bytes{}, Bytes{0xFF, 0xFE, 0x00, 0x00}, Bytes{0xFF, 0xE0, 0x00, 0x01},
                              Bytes{0xFF, 0xEE, 0x00, 0x00}, Bytes{0xFF, 0xE5, 0x00, 0x01}}) {
        const Bytes hostile = after_soi(plain, lead);
        SCOPED_TRACE(lead.empty() ? "plain" : strf("after {:02x} {:02x}", lead[1], lead[3]));
        ASSERT_EQ(count_jpeg_scans(hostile), 1000u);
        int asked = 0;
        const StopTest count_asks = [&] { return ++asked < 0; };
        const std::string kText = "1000 scans, more than 256";
        EXPECT_EQ(decode_picture_as(hostile, ImageFormat::Jpeg, {}, count_asks).error(), "JPEG: " + kText);
        EXPECT_EQ(decode_rgb8(hostile, {}, count_asks).error(), "JPEG: " + kText);
        EXPECT_EQ(preview(hostile, count_asks).error(), "JPEG 解码: " + kText);
        EXPECT_EQ(full(hostile, count_asks).error(), "JPEG 全分辨率: JPEG: " + kText);
        EXPECT_EQ(asked, 0);
    }

    // 256 scans decode as libjpeg decodes them; 257 are refused.
    const Bytes progressive = pattern_jpeg(40, 24, true);
    const Bytes at_bound = test::with_empty_scans(progressive, 246);
    auto at_bound_picture = decode_rgb8(at_bound);
    ASSERT_TRUE(at_bound_picture) << at_bound_picture.error();
    EXPECT_EQ(at_bound_picture->pixels, test::libjpeg_rgb(at_bound).pixels);
    EXPECT_EQ(decode_rgb8(test::with_empty_scans(progressive, 247)).error(),
              "JPEG: 257 scans, more than 256");

    // A sequential picture split over scans has one a component; one read in a single scan never reads
    // the scans after it.
    const Bytes split = pattern_jpeg(40, 24, false, {{{0}}, {{1}}, {{2}}});
    auto split_picture = decode_rgb8(split);
    ASSERT_TRUE(split_picture) << split_picture.error();
    EXPECT_EQ(split_picture->pixels, test::libjpeg_rgb(split).pixels);
    EXPECT_EQ(decode_rgb8(test::with_empty_scans(split, 1)).error(),
              "JPEG: 4 scans, more than its 3 components");
    const Bytes single = pattern_jpeg(40, 24, false);
    auto trailing = decode_rgb8(test::with_empty_scans(single, 5));
    ASSERT_TRUE(trailing) << trailing.error();
    EXPECT_EQ(trailing->pixels, test::libjpeg_rgb(single).pixels);
}

// Whatever the count in the bytes says, libjpeg's reading of the scans is bounded: without the count
// first, the 257th scan (or the scan after a split picture's last component) is refused as it begins.
TEST(JpegScans, BoundedAsTheLibraryReadsThem) {
    auto decoded = [](const Bytes& jpeg) {
        auto reader = JpegReader::open(jpeg);
        EXPECT_TRUE(reader) << reader.error();
        reader->set_scans_counted_first(false);
        return reader->decode(kImageAllocLimit, {});
    };
    const Bytes progressive = pattern_jpeg(40, 24, true);
    for (const Bytes& lead : {Bytes{}, Bytes{0xFF, 0xFE, 0x00, 0x00}, Bytes{0xFF, 0xEE, 0x00, 0x01}}) {
        const Bytes over = after_soi(test::with_empty_scans(progressive, 290), lead);
        EXPECT_EQ(decoded(over).error(), "257 scans, more than 256");
    }
    const Bytes at_bound = after_soi(test::with_empty_scans(progressive, 246), {0xFF, 0xFE, 0x00, 0x01});
    auto picture = decoded(at_bound);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(picture->samples, test::libjpeg_rgb(at_bound).pixels);

    const Bytes split = pattern_jpeg(40, 24, false, {{{0}}, {{1}}, {{2}}});
    EXPECT_EQ(decoded(test::with_empty_scans(split, 3)).error(), "4 scans, more than its 3 components");
    EXPECT_TRUE(decoded(split));
}

// A scan script of 12 scans: DC and AC bands, luma and chroma apart, with successive approximation.
std::vector<JpegScan> twelve_scans() {
    return {{{0, 1, 2}, 0, 0, 0, 1}, {{0}, 1, 5, 0, 2},  {{2}, 1, 63, 0, 1},      {{1}, 1, 63, 0, 1},
            {{0}, 6, 63, 0, 2},      {{0}, 1, 63, 2, 1}, {{0, 1, 2}, 0, 0, 1, 0}, {{2}, 1, 63, 1, 0},
            {{1}, 1, 63, 1, 0},      {{0}, 1, 20, 1, 0}, {{0}, 21, 40, 1, 0},     {{0}, 41, 63, 1, 0}};
}

Bytes photo_jpeg(const qpx::test::TestImage& photo, bool custom_script, uint32_t w = 0, uint32_t h = 0) {
    JpegSpec s;
    s.width = w ? w : photo.width, s.height = h ? h : photo.height, s.quality = 90;
    s.progressive = !custom_script;
    if (custom_script) s.scans = twelve_scans();
    // Larger sizes tile the photo.
    s.row = [&photo, width = s.width](uint32_t y, uint8_t* r) {
        const uint8_t* src = photo.pixels.data() + size_t(y % photo.height) * photo.width * 3;
        for (uint32_t x = 0; x < width; ++x)
            std::copy_n(src + size_t(x % photo.width) * 3, 3, r + size_t(x) * 3);
    };
    return test::write_jpeg(s);
}

TEST(JpegScans, ProgressivePhotosDecodeAsLibjpegDecodes) {
    std::vector<qpx::test::TestImage> photos;
    for (const auto& path : qpx::test::corpus_files())
        if (path.filename().string().front() == 'p' && photos.size() < 3)
            photos.push_back(qpx::test::load_png_rgb(path));
    if (photos.empty()) GTEST_SKIP() << "no corpus photos in " << qpx::test::corpus_dir();

    for (const qpx::test::TestImage& photo : photos) {
        for (const bool custom : {false, true}) {
            SCOPED_TRACE(photo.name + (custom ? " twelve scans" : " simple progression"));
            const Bytes jpeg = photo_jpeg(photo, custom);
            EXPECT_EQ(count_jpeg_scans(jpeg), custom ? 12u : 10u);
            const Bytes want = test::libjpeg_rgb(jpeg).pixels;
            auto converted = decode_rgb8(jpeg);
            ASSERT_TRUE(converted) << converted.error();
            EXPECT_EQ(converted->pixels, want);
            auto whole = full(jpeg);
            ASSERT_TRUE(whole) << whole.error();
            EXPECT_EQ(rgb_of(whole->pixels), want);
            auto shown = preview(jpeg);
            ASSERT_TRUE(shown) << shown.error();
            EXPECT_EQ(rgb_of(shown->pixels), want);
        }
    }

    // Over the pixel budget the preview decodes in the IDCT at half size.
    const Bytes large = photo_jpeg(photos.front(), true, 7696, 1104);
    const test::RgbPixels want = test::libjpeg_rgb(large, 4);
    auto shown = preview(large);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(shown->width, want.width);
    EXPECT_EQ(shown->height, want.height);
    EXPECT_EQ(rgb_of(shown->pixels), want.pixels);
}

}  // namespace
}  // namespace qpx::app
