// Writes a starting corpus for the image-file fuzzer, made by the tests' fixture writers: PNG in every
// colour type and depth, JPEG baseline, progressive (also by a scan script of twelve scans, and with
// 300 scans), sequential in one scan a component, grey and CMYK, GIF still, interlaced, transparent,
// animated and larger than its screen, WebP lossy, lossless and animated, BMP in every depth and
// compression, and QPX files in each layout the viewer reads (codec streams, containers, striped,
// Legacy VRW, QPXI). Pictures over the viewer's pixel budget of each kind the preview reduces have
// seeds too, with the larger budget.
#include <cstdio>
#include <filesystem>
#include <string>

#include "entropy.h"
#include "fixtures.h"
#include "test_images.h"
#include "viewer_fixtures.h"

using namespace qpx;
using namespace qpx::app::test;

namespace {

constexpr uint32_t kW = 13, kH = 7;

// An odd-sized picture with edges, gradients and a few repeated colours.
std::array<uint8_t, 3> pattern(uint32_t x, uint32_t y) {
    return {uint8_t(x * 19), uint8_t(y * 37 + (x > 6 ? 90 : 0)), uint8_t((x ^ y) * 23)};
}

// Samples of `channels` per pixel from the pattern (grey: its first byte; alpha: x × 20).
RowFn pattern_rows(uint32_t w, int channels, int bit_depth = 8) {
    return [=](uint32_t y, uint8_t* row) {
        const int bytes = bit_depth / 8;
        for (uint32_t x = 0; x < w; ++x) {
            const auto c = pattern(x, y);
            const uint8_t samples[4] = {channels < 3 ? uint8_t(c[0] ^ c[1]) : c[0],
                                        channels == 2 ? uint8_t(x * 20) : c[1], c[2], uint8_t(x * 20)};
            for (int k = 0; k < channels; ++k)
                for (int b = 0; b < bytes; ++b) row[(size_t(x) * channels + k) * bytes + b] = samples[k];
        }
    };
}

// Packed indices of `bits` each (1, 2, 4), most significant first.
RowFn packed_rows(uint32_t w, int bits) {
    return [=](uint32_t y, uint8_t* row) {
        const size_t len = (size_t(w) * bits + 7) / 8;
        std::fill(row, row + len, 0);
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t v = (x + y) & ((1u << bits) - 1);
            const size_t bit = size_t(x) * bits;
            row[bit / 8] |= uint8_t(v << (8 - bits - bit % 8));
        }
    };
}

std::vector<std::array<uint8_t, 3>> palette_of(size_t n) {
    std::vector<std::array<uint8_t, 3>> p;
    for (size_t i = 0; i < n; ++i) p.push_back({uint8_t(i * 67), uint8_t(255 - i * 31), uint8_t(i * 13)});
    return p;
}

// BMP rows as stored: bottom-up unless the height is negative, each padded to 4 bytes.
Bytes bmp_rows(uint32_t w, uint32_t h, int bits,
               const std::function<void(uint32_t x, uint32_t y, Bytes& row)>& px) {
    const size_t stride = ((size_t(w) * bits + 31) / 32) * 4;
    Bytes out;
    for (uint32_t r = 0; r < h; ++r) {
        Bytes row;
        for (uint32_t x = 0; x < w; ++x) px(x, h - 1 - r, row);
        row.resize(stride, 0);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

Bytes bmp_indices(uint32_t w, uint32_t h, int bits) {
    const size_t stride = ((size_t(w) * bits + 31) / 32) * 4;
    const RowFn packed = packed_rows(w, bits);
    Bytes out(stride * h, 0);
    for (uint32_t r = 0; r < h; ++r) {
        if (bits == 8) {
            for (uint32_t x = 0; x < w; ++x) out[r * stride + x] = uint8_t((x + r) % 16);
        } else {
            packed(r, &out[r * stride]);
        }
    }
    return out;
}

std::vector<std::pair<std::string, Bytes>> png_seeds() {
    std::vector<std::pair<std::string, Bytes>> out;
    auto add = [&](const std::string& name, PngSpec s) {
        s.width = s.width == 1 ? kW : s.width;
        s.height = s.height == 1 ? kH : s.height;
        out.emplace_back(name + ".png", write_png(s));
    };
    add("rgb8", {.row = pattern_rows(kW, 3)});
    add("rgba8", {.color_type = 6, .row = pattern_rows(kW, 4)});
    add("grey8", {.color_type = 0, .row = pattern_rows(kW, 1)});
    add("grey_alpha8", {.color_type = 4, .row = pattern_rows(kW, 2)});
    add("rgb16", {.color_type = 2, .bit_depth = 16, .row = pattern_rows(kW, 3, 16)});
    add("rgba16_interlaced",
        {.color_type = 6, .bit_depth = 16, .interlaced = true, .row = pattern_rows(kW, 4, 16)});
    add("grey16_key", {.color_type = 0, .bit_depth = 16, .trns = {0x1212}, .row = pattern_rows(kW, 1, 16)});
    add("rgb8_key_interlaced", {.interlaced = true, .trns = {0, 37, 0}, .row = pattern_rows(kW, 3)});
    for (int bits : {1, 2, 4}) {
        add("grey" + std::to_string(bits),
            {.color_type = 0, .bit_depth = bits, .row = packed_rows(kW, bits)});
        add("palette" + std::to_string(bits), {.color_type = 3,
                                               .bit_depth = bits,
                                               .palette = palette_of(size_t(1) << bits),
                                               .trns = {0, 128},
                                               .row = packed_rows(kW, bits)});
    }
    add("palette8", {.color_type = 3, .palette = palette_of(16), .row = [](uint32_t y, uint8_t* row) {
                         for (uint32_t x = 0; x < kW; ++x) row[x] = uint8_t((x * y) % 16);
                     }});
    add("broken_after_3_rows", {.row = pattern_rows(kW, 3), .break_after_rows = 3});
    return out;
}

std::vector<std::pair<std::string, Bytes>> jpeg_seeds() {
    std::vector<std::pair<std::string, Bytes>> out;
    auto add = [&](const std::string& name, JpegSpec s) {
        s.width = s.width == 1 ? 17 : s.width;
        s.height = s.height == 1 ? 11 : s.height;
        if (!s.row) s.row = pattern_rows(s.width, s.components);
        out.emplace_back(name + ".jpg", write_jpeg(s));
    };
    add("baseline", {});
    add("progressive", {.progressive = true});
    add("grey", {.components = 1});
    add("grey_progressive", {.components = 1, .progressive = true, .quality = 60});
    add("cmyk_adobe", {.components = 4});
    add("ycck", {.components = 4, .ycck = true});
    add("cmyk_no_adobe", {.components = 4, .adobe_marker = false});
    // Scan scripts of the writer's own: twelve progressive scans, and a sequential picture in one scan a
    // component.
    add("twelve_scans", {.scans = {{{0, 1, 2}, 0, 0, 0, 1},
                                   {{0}, 1, 5, 0, 2},
                                   {{2}, 1, 63, 0, 1},
                                   {{1}, 1, 63, 0, 1},
                                   {{0}, 6, 63, 0, 2},
                                   {{0}, 1, 63, 2, 1},
                                   {{0, 1, 2}, 0, 0, 1, 0},
                                   {{2}, 1, 63, 1, 0},
                                   {{1}, 1, 63, 1, 0},
                                   {{0}, 1, 20, 1, 0},
                                   {{0}, 21, 40, 1, 0},
                                   {{0}, 41, 63, 1, 0}}});
    add("sequential_scan_a_component", {.scans = {{{0}}, {{1}}, {{2}}}});
    out.emplace_back("tables_only.jpg", jpeg_tables_only());
    // The progressive seed with scans of no data, past the decoders' bound of 256.
    out.emplace_back("300_scans.jpg", with_empty_scans(out[1].second, 290));
    return out;
}

std::vector<std::pair<std::string, Bytes>> gif_seeds() {
    const auto map = palette_of(16);
    auto indices = [](uint32_t w, uint32_t h) {
        std::vector<uint8_t> v;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) v.push_back(uint8_t((x * 3 + y) % 16));
        return v;
    };
    return {
        {"still.gif", write_gif(kW, kH, map, {{0, 0, kW, kH, false, -1, {}, indices(kW, kH)}})},
        {"interlaced.gif", write_gif(kW, 19, map, {{0, 0, kW, 19, true, -1, {}, indices(kW, 19)}})},
        {"transparent_local_map_offset.gif",
         write_gif(kW, kH, {}, {{3, 2, 5, 4, false, 2, palette_of(4), {0, 1, 2, 3, 3, 2, 1, 0, 1, 1,
                                                                       2, 2, 0, 0, 3, 3, 1, 2, 3, 0}}})},
        {"two_frames.gif", write_gif(kW, kH, map,
                                     {{0, 0, kW, kH, false, -1, {}, indices(kW, kH)},
                                      {1, 1, 4, 3, false, 5, {}, std::vector<uint8_t>(12, 5)}})},
        // Frames larger than their screen: read only as far as the screen shows them.
        {"frame_past_the_screen.gif",
         write_gif(kW, kH, map, {{4, 3, 2 * kW, 2 * kH, false, -1, {}, indices(2 * kW, 2 * kH)}})},
        {"interlaced_past_the_screen.gif",
         write_gif(kW, kH, map, {{0, 2, kW, 3 * kH, true, -1, {}, indices(kW, 3 * kH)}})},
        {"65535_square_on_one_pixel.gif", gif_with_lzw(1, 1, {0, 0, 65535, 65535}, lzw_run(65535, false))},
    };
}

std::vector<std::pair<std::string, Bytes>> webp_seeds() {
    const Bytes rgb = rgb_pixels(kW, kH, pattern);
    Bytes rgba = rgba_of(rgb);
    for (size_t i = 3; i < rgba.size(); i += 8) rgba[i] = uint8_t(i);
    Bytes frame2 = rgba;
    for (size_t i = 0; i < frame2.size(); i += 4) frame2[i] ^= 0x55;
    return {
        {"lossy_rgb.webp", write_webp(rgb, kW, kH, 3, false, 80)},
        {"lossy_rgba.webp", write_webp(rgba, kW, kH, 4, false, 80)},
        {"lossless_rgb.webp", write_webp(rgb, kW, kH, 3, true)},
        {"lossless_rgba.webp", write_webp(rgba, kW, kH, 4, true)},
        {"animated.webp", write_animated_webp({rgba, frame2}, kW, kH)},
    };
}

std::vector<std::pair<std::string, Bytes>> bmp_seeds() {
    const auto pal16 = palette_of(16);
    auto bgr = [](uint32_t x, uint32_t y, Bytes& row) {
        const auto c = pattern(x, y);
        row.insert(row.end(), {c[2], c[1], c[0]});
    };
    auto bgrx = [](uint32_t x, uint32_t y, Bytes& row) {
        const auto c = pattern(x, y);
        row.insert(row.end(), {c[2], c[1], c[0], uint8_t(x * 20)});
    };
    auto word555 = [](uint32_t x, uint32_t y, Bytes& row) {
        const auto c = pattern(x, y);
        const uint16_t v = uint16_t((c[0] >> 3) << 10 | (c[1] >> 3) << 5 | (c[2] >> 3));
        row.insert(row.end(), {uint8_t(v), uint8_t(v >> 8)});
    };
    auto word565 = [](uint32_t x, uint32_t y, Bytes& row) {
        const auto c = pattern(x, y);
        const uint16_t v = uint16_t((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | (c[2] >> 3));
        row.insert(row.end(), {uint8_t(v), uint8_t(v >> 8)});
    };
    const int32_t w = int32_t(kW), h = int32_t(kH);
    // RLE8: per row a run, a literal of 3 (padded), a delta, a short run, end of row; end of bitmap.
    Bytes rle8;
    for (int32_t y = 0; y < h; ++y) {
        rle8.insert(rle8.end(), {4, uint8_t(y), 0, 3, 1, 2, 3, 0, 0, 2, 1, 0, 2, uint8_t(y + 5), 0, 0});
    }
    rle8.insert(rle8.end(), {0, 1});
    // RLE4: alternating runs, an odd literal, end of row; an early end of bitmap.
    Bytes rle4;
    for (int32_t y = 0; y < h - 2; ++y)
        rle4.insert(rle4.end(), {5, 0x12, 0, 3, 0x34, 0x50, 3, uint8_t(y), 0, 0});
    rle4.insert(rle4.end(), {0, 1});
    return {
        {"bgr24.bmp", write_bmp({40, w, h, 24, 0, {}, {}, bmp_rows(kW, kH, 24, bgr)})},
        {"bgr24_top_down.bmp", write_bmp({40, w, -h, 24, 0, {}, {}, bmp_rows(kW, kH, 24, bgr)})},
        {"core_bgr24.bmp", write_bmp({12, w, h, 24, 0, {}, {}, bmp_rows(kW, kH, 24, bgr)})},
        {"core_palette8.bmp", write_bmp({12, w, h, 8, 0, {}, pal16, bmp_indices(kW, kH, 8)})},
        {"bgrx32.bmp", write_bmp({40, w, h, 32, 0, {}, {}, bmp_rows(kW, kH, 32, bgrx)})},
        {"v4_bitfields32_alpha.bmp",
         write_bmp({108, w, h, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {}, bmp_rows(kW, kH, 32, bgrx)})},
        {"v5_bitfields32.bmp",
         write_bmp({124, w, h, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0}, {}, bmp_rows(kW, kH, 32, bgrx)})},
        {"bitfields32_after_header.bmp",
         write_bmp({40, w, h, 32, 3, {0xFF0000, 0xFF00, 0xFF}, {}, bmp_rows(kW, kH, 32, bgrx)})},
        {"rgb555.bmp", write_bmp({40, w, h, 16, 0, {}, {}, bmp_rows(kW, kH, 16, word555)})},
        {"rgb565_bitfields.bmp",
         write_bmp({40, w, h, 16, 3, {0xF800, 0x07E0, 0x001F}, {}, bmp_rows(kW, kH, 16, word565)})},
        {"v4_rgb565.bmp",
         write_bmp({108, w, h, 16, 3, {0xF800, 0x07E0, 0x001F, 0}, {}, bmp_rows(kW, kH, 16, word565)})},
        {"info52_rgb565.bmp",
         write_bmp({52, w, h, 16, 3, {0xF800, 0x07E0, 0x001F}, {}, bmp_rows(kW, kH, 16, word565)})},
        {"info56_bitfields32_alpha.bmp",
         write_bmp({56, w, h, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {}, bmp_rows(kW, kH, 32, bgrx)})},
        {"alpha_bitfields32.bmp",
         write_bmp({40, w, h, 32, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {}, bmp_rows(kW, kH, 32, bgrx)})},
        {"palette8.bmp", write_bmp({40, w, h, 8, 0, {}, pal16, bmp_indices(kW, kH, 8)})},
        {"palette4.bmp", write_bmp({40, w, h, 4, 0, {}, pal16, bmp_indices(kW, kH, 4)})},
        {"palette2.bmp", write_bmp({40, w, h, 2, 0, {}, palette_of(4), bmp_indices(kW, kH, 2)})},
        {"palette1.bmp", write_bmp({40, w, h, 1, 0, {}, palette_of(2), bmp_indices(kW, kH, 1)})},
        {"rle8.bmp", write_bmp({40, w, h, 8, 1, {}, pal16, rle8})},
        {"rle4.bmp", write_bmp({40, w, h, 4, 2, {}, pal16, rle4})},
    };
}

std::vector<std::pair<std::string, Bytes>> qpx_seeds() {
    std::vector<std::pair<std::string, Bytes>> out;
    namespace gen = qpx::test;
    const std::vector<gen::TestImage> images = {
        gen::make_solid(5, 3, 10, 20, 30),  gen::make_ramp(16, 5, true, 0, 200),
        gen::make_few_colors(20, 12, 6, 1), gen::make_photo_like(kW, kH, 2),
        gen::make_screen_like(24, 16, 3),   gen::make_tiled_colors(33, 20, 3, 4),
    };
    const EncodePreset presets[] = {EncodePreset::lossless_only(), EncodePreset::balanced(),
                                    EncodePreset::max(), EncodePreset::lossy_dct(60)};
    for (const gen::TestImage& img : images)
        for (const EncodePreset& p : presets)
            if (auto r = encode_image(img.pixels, img.width, img.height, p))
                out.emplace_back("codec_" + img.name + "_" + std::to_string(int(p.tag)) + ".qpx", r->data);

    const Bytes rgb = rgb_pixels(kW, kH, pattern);
    const Bytes z = zlib_of(rgb);
    out.emplace_back("container_raw.qpx", container_file(0x80, kW, kH, uint32_t(z.size()), z));
    const Bytes rans = rans_encode(rgb);
    out.emplace_back("container_rans.qpx", container_file(0x80, kW, kH, uint32_t(rans.size()), rans));
    // A short payload with bit 7: rebuilt as running row sums.
    const Bytes short_z = zlib_of(Bytes(rgb.begin(), rgb.begin() + 40));
    out.emplace_back("container_row_sums.qpx",
                     container_file(0x80, kW, kH, uint32_t(short_z.size()), short_z));
    out.emplace_back("container_v5.qpx", container_file(0x00, kW, kH, uint32_t(z.size()), z, 5));
    out.emplace_back("striped.qpx", striped_file(kW, 300, pattern));
    // A striped header claiming a height near 2^32 (the fuzzer's second finding: the reduced side
    // wrapped to 0).
    Bytes tall = striped_file(kW, 300, pattern);
    tall[10] = 0x01, tall[11] = 0xFF, tall[12] = 0xF9, tall[13] = 0xFF;
    out.emplace_back("striped_height_near_2_32.qpx", tall);
    // Legacy VRW: filtered rows with a lead byte each, raw RGB rows; QPXI: one filtered grey plane.
    Bytes led;
    for (uint32_t y = 0; y < kH; ++y) {
        led.push_back(0);
        led.insert(led.end(), rgb.begin() + ptrdiff_t(y * kW * 3), rgb.begin() + ptrdiff_t((y + 1) * kW * 3));
    }
    out.emplace_back("legacy_vrw_filtered.qpx", legacy_vrw_file(1, kW, kH, zlib_of(led)));
    out.emplace_back("legacy_vrw_raw.qpx", legacy_vrw_file(2, kW, kH, z));
    out.emplace_back("legacy_vrw_grey.qpx",
                     legacy_vrw_file(1, kW, kH, zlib_of(Bytes(rgb.begin(), rgb.begin() + kW * kH))));
    out.emplace_back("qpxi.qpx", qpxi_file(kW, kH, zlib_of(Bytes(rgb.begin(), rgb.begin() + kW * kH))));
    return out;
}

// Pictures over the viewer's pixel budget, whose previews are reduced: written with the fuzzer's larger
// budget for the preview, so that each reduction is reached. Their data is kept short, so each run is.
std::vector<std::pair<std::string, Bytes>> over_the_budget_seeds() {
    std::vector<std::pair<std::string, Bytes>> out;
    // PNG sampled row by row; its data ends after 40 rows.
    out.emplace_back(
        "grey8_2900x2900_cut.png",
        write_png({.width = 2900,
                   .height = 2900,
                   .color_type = 0,
                   .row = [](uint32_t y, uint8_t* row) { std::fill(row, row + 2900, uint8_t(y * 5)); },
                   .break_after_rows = 40}));
    // JPEG decoded at a quarter of its size (4000 × 150, no resize); flat, so it stays small.
    out.emplace_back(
        "grey_16000x600.jpg",
        write_jpeg({.width = 16000,
                    .height = 600,
                    .components = 1,
                    .quality = 20,
                    .row = [](uint32_t, uint8_t* row) { std::fill(row, row + 16000, uint8_t(128)); }}));
    // GIF and RLE BMP sampled onto the fitted size as they are read: a small frame on a large screen,
    // RLE rows with the end-of-bitmap mark and without it.
    out.emplace_back(
        "frame_on_4000x2200.gif",
        write_gif(4000, 2200, palette_of(4),
                  {{1234, 567, 5, 3, true, 3, {}, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2}}}));
    Bytes rle;
    for (int r = 0; r < 3; ++r) rle.insert(rle.end(), {0, 3, 1, 2, 3, 0, 255, uint8_t(r), 0, 0});
    Bytes marked = rle;
    marked.insert(marked.end(), {0, 1});
    out.emplace_back("rle8_16000x8000.bmp", write_bmp({40, 16000, 8000, 8, 1, {}, palette_of(4), marked}));
    Bytes unmarked = rle;  // every later row ended at once: whole without the mark
    for (int r = 3; r < 600; ++r) unmarked.insert(unmarked.end(), {0, 0});
    out.emplace_back("rle8_15000x600_unmarked.bmp",
                     write_bmp({40, 15000, 600, 8, 1, {}, palette_of(4), unmarked}));
    // A container sampled as it inflates: a short payload of 40 rows, rebuilt as running row sums.
    const Bytes rows = zlib_generated(uint64_t(2900) * 3 * 40, [](uint64_t at, std::span<uint8_t> o) {
        for (size_t i = 0; i < o.size(); ++i) o[i] = uint8_t((at + i) % 7);
    });
    out.emplace_back("container_2900x2900_short.qpx",
                     container_file(0x80, 2900, 2900, uint32_t(rows.size()), rows));
    // A striped stream sampled stripe by stripe: 40 rows of 2900 written, then filler that lets the
    // payload hold the picture; and a directory of more rows than the picture.
    Bytes striped = striped_file(2900, 40, pattern);
    striped[10] = 2900 & 255, striped[11] = 2900 >> 8;
    striped.resize(striped.size() + 2900 * 2900 * 3 / 1032 + 1, 0x55);
    out.emplace_back("striped_2900x2900_40_rows.qpx", striped);
    Bytes overlapping = striped;
    overlapping[22 + 12] = 0xFF, overlapping[22 + 13] = 0xFF;  // the first stripe's rows: 65535
    out.emplace_back("striped_2900x2900_too_many_rows.qpx", overlapping);
    // Streams that describe every pixel in a few bytes, claiming 30000 × 30000 (compact sides are 16-bit).
    const Bytes head = {'V', 'R', 'W', 0, 0, 0x75, 0x30, 0x75, 0x30};
    auto compact = [&](uint8_t marker, const Bytes& rest) {
        Bytes b = head;
        b[4] = marker;
        b.insert(b.end(), rest.begin(), rest.end());
        return b;
    };
    // A rANS block of one symbol, 0x5A, coding the 2.7 GB of a 30000 × 30000 picture (a container's of
    // 8000 × 8000 below).
    auto one_value = [](uint32_t count, uint8_t symbol = 0x5A) {
        return Bytes{'A',
                     uint8_t(count >> 24),
                     uint8_t(count >> 16),
                     uint8_t(count >> 8),
                     uint8_t(count),
                     0,
                     1,
                     symbol,
                     0,
                     0,
                     0,
                     0,
                     0,
                     0,
                     0x10,
                     0,
                     0,
                     0x80,
                     0,
                     0};
    };
    out.emplace_back("solid_30000.qpx", compact(0x8F, {1, 2, 3}));
    out.emplace_back("repeat_row_30000.qpx", compact(0x87, {3, 3, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
    out.emplace_back("ramp_rows_30000.qpx", compact(0x88, {0, 1, 0, 100, 250, 255, 0, 10}));
    out.emplace_back("ramp_columns_30000.qpx", compact(0x88, {0, 2, 3, 200, 77, 250, 1, 128}));
    out.emplace_back("left_deltas_30000.qpx", compact(0x81, one_value(2700000000u)));
    out.emplace_back("container_one_value_8000.qpx",
                     container_file(0x80, 8000, 8000, 20, one_value(192000000u)));
    // The run-length form of a block whose every symbol is 'R': 0x52525252 bytes of 'R', then zeros.
    Bytes run_length{'a'};
    const Bytes all_r = one_value(0xA0000000u, 'R');
    run_length.insert(run_length.end(), all_r.begin(), all_r.end());
    out.emplace_back("run_length_plane_30000.qpx", compact(0x81, run_length));
    // A Hybrid stream of 4000 × 2200 around a solid picture, three blocks corrected.
    auto sized = [](Bytes b) {  // a compact stream's sides set to 4000 × 2200
        b[5] = 4000 >> 8, b[6] = 4000 & 255, b[7] = 2200 >> 8, b[8] = 2200 & 255;
        return b;
    };
    Bytes hybrid = sized(compact(0xFC, {12, 0, 0, 0}));
    const Bytes solid = sized(compact(0x8F, {1, 2, 3}));
    hybrid.insert(hybrid.end(), solid.begin(), solid.end());
    Bytes bitmap((500 * 275 + 7) / 8, 0);  // 500 × 275 blocks of 8 × 8
    bitmap[0] = 0x05, bitmap[700] = 0x80;
    hybrid.insert(hybrid.end(), bitmap.begin(), bitmap.end());
    const Bytes corrections = zlib_generated(3 * 192, [](uint64_t at, std::span<uint8_t> o) {
        for (size_t i = 0; i < o.size(); ++i) o[i] = uint8_t((at + i) * 5);
    });
    hybrid.insert(hybrid.end(), corrections.begin(), corrections.end());
    out.emplace_back("hybrid_solid_4000x2200.qpx", hybrid);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: image_files_seeds DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    int n = 0;
    // Each input's last byte chooses the preview's budget (image_files_fuzz.cpp): 0 the small one, 1
    // room for a sampled preview.
    auto write = [&](const std::string& name, Bytes bytes, uint8_t budget) {
        bytes.push_back(budget);
        qpx::test::write_bytes(dir / name, bytes);
        ++n;
    };
    for (const auto& group : {png_seeds(), jpeg_seeds(), gif_seeds(), webp_seeds(), bmp_seeds(), qpx_seeds()})
        for (const auto& [name, bytes] : group) write(name, bytes, 0);
    for (const auto& [name, bytes] : over_the_budget_seeds()) write(name, bytes, 1);
    std::printf("image_files_seeds: %d files in %s\n", n, dir.c_str());
    return 0;
}
