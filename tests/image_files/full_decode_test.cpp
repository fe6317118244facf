// The full-resolution decode: every row of a striped file, the size lines, the memory budget and the
// error texts per format.
#include "image_files/full_decode.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.h"
#include "image_files/image_decoders.h"
#include "image_files/jpeg_reader.h"
#include "qpx/strf.h"

namespace qpx::app {
namespace {

// Gives the decoder a log to write to and hands back its result together with the logged text, so
// one call can check both. A caller that passes no budget runs under MemoryBudget's default.
test::Logged full(const Bytes& file, const MemoryBudget& budget = {}) {
    return test::logged([&](std::ostream& log) { return decode_full_rgba(file, log, budget); });
}

// Each channel wraps at 8 bits and mixes the coordinates differently, so swapped channels or
// misplaced rows change the bytes: (3, 2) gives 17, 22 and 3 ^ 4 = 7.
std::array<uint8_t, 3> pattern(uint32_t x, uint32_t y) {
    return {uint8_t(x * 5 + y), uint8_t(y * 11), uint8_t(x ^ (y << 1))};
}

TEST(FullDecode, AStripedFileComesOutWhole) {
    const uint32_t w = 300, h = 600;
    auto r = full(test::striped_file(w, h, pattern));
    ASSERT_TRUE(r.result) << r.result.error();
    EXPECT_EQ(r.result->width, w);
    EXPECT_EQ(r.result->height, h);
    EXPECT_EQ(r.result->pixels, test::rgba_of(test::rgb_pixels(w, h, pattern)));
    // The log gives the RGBA size in MiB, rounded to nearest: 300 × 600 × 4 = 720000 bytes is 0.69
    // and prints as 1, while 305.2 in the next test prints as 305.
    EXPECT_EQ(r.log, "[image_loader] QPX 全分辨率 300x600 (~1MB RGBA)\n");

    auto refused = full(test::striped_file(w, h, pattern), MemoryBudget{100000});
    ASSERT_FALSE(refused.result);
    // Searching backwards from position 0 can match only a prefix, which leaves the byte counts
    // after it open.
    EXPECT_EQ(refused.result.error().rfind("QPX 全分辨率: Not enough memory: 300x600 needs ", 0), 0u)
        << refused.result.error();
}

TEST(FullDecode, SizeLinesWarnAbove512MB) {
    // The payload is empty, so the decode fails, yet the size line is in the log: it needs only
    // the size in the header.
    auto plain = full(test::container_file(0x80, 10000, 8000, 0, {}));
    EXPECT_EQ(plain.result.error(), "QPX 全分辨率: Payload too short: 0 bytes cannot hold 10000x8000");
    EXPECT_EQ(plain.log, "[image_loader] QPX 全分辨率 10000x8000 (~305MB RGBA)\n");

    auto large = full(test::container_file(0x80, 12000, 12000, 0, {}));
    EXPECT_EQ(large.log,
              "[image_loader] ⚠️ QPX 全分辨率 12000x12000 (~549MB RGBA)，内存较大请留意\n"
              "[image_loader] QPX 全分辨率 12000x12000 (~549MB RGBA)\n");

    // JPEG and the other formats write only the warning.
    test::JpegSpec js;
    js.width = 16, js.height = 16;
    js.row = [](uint32_t, uint8_t* r) { std::fill_n(r, 48, uint8_t(9)); };
    Bytes jpeg = test::write_jpeg(js);
    // Finds the SOF0 marker and overwrites the frame size, height before width, so a small file
    // claims a large picture: 12000 is 46 × 256 + 224. The loop bound keeps the write at i + 8
    // inside the file.
    for (size_t i = 0; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = 12000 >> 8, jpeg[i + 6] = 12000 & 255, jpeg[i + 7] = 12000 >> 8,
                     jpeg[i + 8] = 12000 & 255;
            break;
        }
    auto j = full(jpeg, MemoryBudget{1000000});
    // The picture and the larger of the decoder's buffers and the RGBA copy made once it is done.
    const uint64_t library = JpegReader::open(jpeg)->library_bytes();
    // Makes sure the RGBA copy is the larger part, which fixes the number in the text: 432000000
    // bytes of RGB plus 576000000 of RGBA is 1008000000.
    ASSERT_LT(library, uint64_t(12000) * 12000 * 4);
    EXPECT_EQ(j.result.error(),
              "JPEG 全分辨率: Not enough memory: 12000x12000 needs 1008000000 bytes, 1000000 available");
    EXPECT_EQ(j.log, "[image_loader] ⚠️ JPEG 全分辨率 12000x12000 (~549MB RGBA)，注意内存\n");

    auto b = full(test::write_bmp({40, 12000, 12000, 24, 0, {}, {}, {}}));
    EXPECT_EQ(b.result.error(), "全分辨率解码: BMP: pixel data truncated");
    EXPECT_EQ(b.log, "[image_loader] ⚠️ BMP 全分辨率 12000x12000 (~549MB RGBA)，注意内存\n");
}

TEST(FullDecode, EveryFormatAndItsErrors) {
    const Bytes rgb = test::rgb_pixels(9, 7, pattern);
    const Bytes png = test::write_png([&] {
        test::PngSpec s;
        s.width = 9, s.height = 7;
        s.row = [&](uint32_t y, uint8_t* r) { std::copy_n(rgb.begin() + y * 27, 27, r); };
        return s;
    }());
    auto p = full(png);
    ASSERT_TRUE(p.result) << p.result.error();
    EXPECT_EQ(p.result->pixels, test::rgba_of(rgb));
    EXPECT_EQ(p.log, "");

    auto w = full(test::write_webp(rgb, 9, 7, 3, true));
    ASSERT_TRUE(w.result) << w.result.error();
    EXPECT_EQ(w.result->pixels, test::rgba_of(rgb));

    test::JpegSpec js;
    js.width = 9, js.height = 7, js.components = 1;
    js.row = [](uint32_t, uint8_t* r) { std::fill_n(r, 9, uint8_t(120)); };
    const Bytes jpeg = test::write_jpeg(js);
    auto j = full(jpeg);
    ASSERT_TRUE(j.result) << j.result.error();
    ASSERT_EQ(j.result->pixels.size(), 9u * 7 * 4);
    // Pixel 30 is row 3, column 3 of a 9-pixel row, and + 1 picks its green byte. JPEG is lossy,
    // hence the tolerance.
    EXPECT_NEAR(j.result->pixels[4 * 30 + 1], 120, 1);

    Bytes cut_png = png;
    // Takes off the 12-byte IEND chunk and 8 more bytes, so the file stops inside the chunk before
    // it.
    cut_png.resize(png.size() - 20);
    js.width = 64, js.height = 64;
    js.row = [](uint32_t y, uint8_t* r) {
        for (uint32_t x = 0; x < 64; ++x) r[x] = uint8_t(x * x * 7 + y * 13);
    };
    Bytes cut_jpeg = test::write_jpeg(js);
    cut_jpeg.resize(cut_jpeg.size() * 3 / 4);
    const std::pair<Bytes, std::string> errors[] = {
        {{'V', 'R', 'W', 0, 0x85, 0, 1}, "QPX: File too short"},
        {{'Q', 'P', 'X', 'I', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "QPX 全分辨率: Header truncated"},
        {{0xFF, 0xD8, 0xFF}, "JPEG info: Premature end of JPEG file"},
        {test::jpeg_tables_only(), "JPEG: 无尺寸"},
        {cut_jpeg, "JPEG 全分辨率: JPEG: Premature end of JPEG file"},
        {{'n', 'o', 'n', 'e'}, "格式识别: The image format could not be determined"},
        {{'8', 'B', 'P', 'S', 0, 1}, "读尺寸: The image format PSD is not supported"},
        {cut_png, "全分辨率解码: PNG: unexpected end of data"},
    };
    for (const auto& [file, text] : errors) EXPECT_EQ(full(file).result.error(), text);
    // The picture and the larger of libpng's rows and zlib state and the RGBA copy.
    const uint64_t library = decoder_working_bytes(png, {ImageFormat::Png, 9, 7, 3});
    // The picture's 9 × 7 × 3 = 189 bytes and at least 252 for the copy make 441, so a budget of
    // 400 is refused however little the library needs.
    EXPECT_EQ(full(png, MemoryBudget{400}).result.error(),
              strf("全分辨率解码: Not enough memory: 9x7 needs {} bytes, 400 available",
                   189 + std::max<uint64_t>(library, 252)));
}

// An allocation that fails in the viewer's readers names the picture the file's header claims.
TEST(FullDecode, OutOfMemoryNamesThePictureOfTheFile) {
    test::JpegSpec js;
    js.width = 16, js.height = 16;
    js.row = [](uint32_t, uint8_t* r) { std::fill_n(r, 48, uint8_t(9)); };
    test::PngSpec ps;
    ps.width = 9000, ps.height = 10;
    ps.row = [](uint32_t, uint8_t* r) { std::fill_n(r, 27000, uint8_t(1)); };
    // Each number is width × height × 4, for example 9000 × 10 × 4 = 360000. The container has no
    // payload and the BMP only an end mark, so the header has to be enough; with no readable size
    // the text carries no numbers.
    const std::pair<Bytes, std::string> cases[] = {
        {test::container_file(0x80, 30000, 30000, 0, {}),
         "Out of memory: 3600000000 bytes for a 30000x30000 image"},
        {test::write_jpeg(js), "Out of memory: 1024 bytes for a 16x16 image"},
        {test::write_png(ps), "Out of memory: 360000 bytes for a 9000x10 image"},
        {test::write_bmp({40, 16000, 8000, 8, 1, {}, {{0, 0, 0}}, {0, 1}}),
         "Out of memory: 512000000 bytes for a 16000x8000 image"},
        {{'n', 'o', 'n', 'e'}, "Out of memory"},
    };
    for (const auto& [file, text] : cases) EXPECT_EQ(out_of_memory_reading(file).text, text);
}

}  // namespace
}  // namespace qpx::app
