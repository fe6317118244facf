// The readers stop: the viewer's whole-file decoder, the preview loader (each of its ways of reading a
// QPX, PNG, JPEG, GIF, BMP or WebP file), the full-resolution decode and the converter's decode ask the
// stop test as they go, at least once per poll step of the picture they read, and end with the stop, as
// no message and without trying another way of reading, at whichever question says so: no work goes
// on after it.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>

#include "delta.h"
#include "entropy.h"
#include "fixtures.h"
#include "image_files/full_decode.h"
#include "image_files/image_decoders.h"
#include "image_files/preview_loader.h"
#include "image_files/qpx_file.h"
#include "qpx/stop_poll.h"

namespace qpx::app {
namespace {

// A test that counts the questions it is asked and says stop from question `stop_at` on (never for 0).
struct CountedStop {
    uint64_t stop_at = 0;
    uint64_t asked = 0;
    StopTest test() {
        return [this] { return ++asked >= stop_at && stop_at != 0; };
    }
};

std::array<uint8_t, 3> marks(uint32_t x, uint32_t y) {
    return {uint8_t(x), uint8_t(y), uint8_t(x ^ y)};
}

Bytes compact_file(uint8_t mark, uint16_t w, uint16_t h, const Bytes& payload) {
    const uint8_t header[] = {'V',       'R', 'W', 0, mark, uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 8),
                              uint8_t(h)};
    Bytes f(sizeof header + payload.size());
    std::copy(std::begin(header), std::end(header), f.begin());
    std::copy(payload.begin(), payload.end(), f.begin() + sizeof header);
    return f;
}

Bytes container_of(uint32_t w, uint32_t h, const Bytes& payload) {
    return test::container_file(0x80, w, h, uint32_t(payload.size()), payload);
}

using Read = std::function<Result<RgbaBuffer>(const StopTest&)>;

Read whole_file(Bytes file) {
    return [file = std::move(file)](const StopTest& stop) -> Result<RgbaBuffer> {
        auto bgra = decode_file_bgra(file, {.budget = {}, .stop = stop});
        if (!bgra) return bgra.error().to_error();
        return bgra_to_rgba(std::move(*bgra));
    };
}
Read preview(Bytes file) {
    return [file = std::move(file)](const StopTest& stop) {
        std::ostringstream log;
        return load_preview_bytes(file, log, {}, stop);
    };
}
Read full(Bytes file) {
    return [file = std::move(file)](const StopTest& stop) {
        std::ostringstream log;
        return decode_full_rgba(file, log, {}, stop);
    };
}

Read converter(Bytes file) {
    return [file = std::move(file)](const StopTest& stop) -> Result<RgbaBuffer> {
        auto rgb = decode_rgb8(file, {}, stop);
        if (!rgb) return rgb.err();
        return rgb_to_rgba(rgb->pixels, rgb->width, rgb->height);
    };
}

// Noise that no coder squeezes much, so that every piece of a WebP bitstream holds picture data.
Bytes noise(uint32_t w, uint32_t h, int channels) {
    Bytes out(size_t(w) * h * size_t(channels));
    uint32_t state = 1;
    for (uint8_t& b : out) {
        state = state * 1664525u + 1013904223u;
        b = uint8_t(state >> 24);
    }
    return out;
}

struct ReaderCase {
    std::string name;
    Read read;
    uint64_t read_bytes;  // what the reader must go through: the picture's RGB, or the sampled target
};

std::vector<ReaderCase> reader_cases() {
    constexpr uint32_t w = 1024, h = 1024;    // within the preview's pixel budget
    constexpr uint32_t bw = 4096, bh = 2048;  // above it
    const Bytes rgb = test::rgb_pixels(w, h, marks);
    const Bytes big_rgb = test::rgb_pixels(bw, bh, marks);
    const Bytes compact = compact_file(0x81, w, h, test::zlib_of(delta_filter(rgb, w)));
    const uint64_t small = uint64_t(w) * h * 3, big = uint64_t(bw) * bh * 3;

    auto jpeg_of = [](uint32_t width, uint32_t height, bool progressive) {
        test::JpegSpec spec{.width = width, .height = height, .progressive = progressive};
        spec.row = [width](uint32_t y, uint8_t* row) {
            for (uint32_t x = 0; x < width; ++x, row += 3)
                row[0] = uint8_t(x), row[1] = uint8_t(y), row[2] = 9;
        };
        return test::write_jpeg(spec);
    };
    const Bytes progressive = jpeg_of(w, h, true);
    test::PngSpec interlaced{.width = 3000, .height = 3000, .interlaced = true};
    interlaced.row = [](uint32_t y, uint8_t* row) { std::fill_n(row, 3000 * 3, uint8_t(y)); };

    return {
        {"whole file, codec", whole_file(compact), small},
        {"whole file, striped", whole_file(test::striped_file(w, h, marks)), small},
        {"whole file, container zlib", whole_file(container_of(w, h, test::zlib_of(rgb))), small},
        {"whole file, container rANS", whole_file(container_of(w, h, rans_encode(rgb))), small},
        {"whole file, legacy", whole_file(test::legacy_vrw_file(1, w, h, test::zlib_of(rgb))), small},
        {"preview within the budget", preview(compact), small},
        {"preview, striped", preview(test::striped_file(bw, bh, marks)), big},
        {"preview, container sampled", preview(container_of(bw, bh, test::zlib_of(big_rgb))), big},
        {"preview, container rANS sampled", preview(container_of(bw, bh, rans_encode(big_rgb))), big},
        {"preview, formula", preview(compact_file(0x8F, 30000, 30000, {1, 2, 3})), uint64_t(2728) * 2728 * 4},
        {"preview, whole decode", preview(compact_file(0x80, bw, bh, test::zlib_of(big_rgb))), big},
        {"preview, PNG rows", preview(test::solid_png(bw, bh, 1, 2, 3)), big},
        {"preview, PNG interlaced and resized", preview(test::write_png(interlaced)),
         uint64_t(3000) * 3000 * 3},
        {"preview, JPEG scaled", preview(jpeg_of(bw, bh, false)), big / 4},
        {"preview, JPEG progressive", preview(progressive), small},
        {"full, QPX", full(compact), small},
        {"full, PNG", full(test::solid_png(w, h, 4, 5, 6)), small},
        {"full, JPEG", full(progressive), small},
        {"converter, PNG", converter(test::solid_png(w, h, 4, 5, 6)), small},
        {"converter, JPEG", converter(progressive), small},
    };
}

// GIF, BMP and WebP, each way they are read.
std::vector<ReaderCase> other_cases() {
    constexpr uint32_t w = 1024, h = 768;
    const uint64_t rgba = uint64_t(w) * h * 4, rgb = uint64_t(w) * h * 3;
    std::vector<std::array<uint8_t, 3>> map;
    for (uint32_t i = 0; i < 64; ++i) map.push_back({uint8_t(i * 4), uint8_t(i), uint8_t(255 - i)});
    test::GifFrame frame{0, 0, w, h, false, -1, {}, {}};
    for (uint32_t i = 0; i < w * h; ++i) frame.indices.push_back(uint8_t((i / 7 + i / w) % 64));
    const Bytes gif = test::write_gif(w, h, map, {frame});
    // Over the pixel budget, sampled onto 3456 × 2160 as its frame is read.
    const Bytes big_gif =
        test::gif_with_lzw(4000, 2500, {0, 0, 4000, 2500, false}, test::lzw_run(10'000'000, true));
    const uint64_t big_target = uint64_t(3456) * 2160 * 4;
    const Bytes bmp = test::write_bmp({40, int32_t(w), int32_t(h), 24, 0, {}, {}, noise(w, h, 3)});
    // RLE8 runs of at most 255 pixels, each row ended.
    auto rle_bmp = [](uint32_t width, uint32_t height) {
        Bytes runs;
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; x += 255)
                runs.insert(runs.end(), {uint8_t(std::min(255u, width - x)), uint8_t(y % 2)});
            runs.insert(runs.end(), {0, 0});
        }
        return test::write_bmp(
            {40, int32_t(width), int32_t(height), 8, 1, {}, {{9, 9, 9}, {200, 100, 0}}, runs});
    };
    const Bytes rle = rle_bmp(4000, 2500);  // sampled onto 3456 × 2160 as its runs are read
    const Bytes rle_small = rle_bmp(w, h);
    const Bytes lossy = test::write_webp(noise(w, h, 3), w, h, 3, false, 90);
    const Bytes lossless = test::write_webp(noise(512, 512, 4), 512, 512, 4, true);
    const Bytes animation = test::webp_frame_on_canvas(
        test::write_webp(noise(512, 384, 3), 512, 384, 3, false, 90), w, h, 256, 192);
    return {
        {"preview, GIF", preview(gif), rgba},
        {"preview, GIF sampled", preview(big_gif), big_target},
        {"preview, BMP", preview(bmp), rgb},
        {"preview, RLE BMP sampled", preview(rle), big_target},
        {"preview, WebP lossy", preview(lossy), rgb},
        {"preview, WebP lossless", preview(lossless), uint64_t(512) * 512 * 4},
        {"preview, WebP animation", preview(animation), rgba},
        {"full, GIF", full(gif), rgba},
        {"full, RLE BMP", full(rle_small), rgb},
        {"full, WebP", full(lossy), rgb},
        {"converter, GIF", converter(gif), rgba},
        {"converter, BMP", converter(bmp), rgb},
        {"converter, WebP lossy", converter(lossy), rgb},
        {"converter, WebP animation", converter(animation), rgba},
    };
}

void expect_asks_often_and_stops(const std::vector<ReaderCase>& cases) {
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        CountedStop never;
        auto whole = c.read(never.test());
        ASSERT_TRUE(whole) << whole.error();
        EXPECT_TRUE(whole->pixels == c.read({}).value().pixels);
        // At most about one step of what it reads between two questions.
        EXPECT_LE(c.read_bytes, (never.asked + 1) * kStopPollStep) << never.asked << " questions";
        ASSERT_GE(never.asked, 2u);

        for (uint64_t k : std::set<uint64_t>{1, never.asked / 2, never.asked}) {
            CountedStop at_k{k};
            auto stopped = c.read(at_k.test());
            ASSERT_FALSE(stopped) << "not stopped at question " << k;
            EXPECT_TRUE(stopped.stopped()) << stopped.error();
            EXPECT_EQ(at_k.asked, k);
        }
    }
}

TEST(ReaderStop, EveryReaderAsksOftenAndStopsAtTheQuestionThatSaysSo) {
    expect_asks_often_and_stops(reader_cases());
}

TEST(ReaderStop, GifBmpAndWebPReadersAskOftenAndStopAtTheQuestionThatSaysSo) {
    expect_asks_often_and_stops(other_cases());
}

}  // namespace
}  // namespace qpx::app
