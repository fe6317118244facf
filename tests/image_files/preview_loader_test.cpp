// The preview loader: the budget rules, every format below and above the budget with the sizes and
// log lines they give, and the error texts.
#include "image_files/preview_loader.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>

#include "fixtures.h"
#include "image_files/image_decoders.h"
#include "image_files/jpeg_reader.h"
#include "image_files/qpx_file.h"
#include "qpx/strf.h"
#include "stripe.h"

namespace qpx::app {
namespace {

using test::container_file;
using test::zlib_of;

// ---- Budget rules -------------------------------------------------------------------------------------

TEST(PreviewRules, StepTargetFitAndJpegScale) {
    struct Step {
        uint32_t w, h, d, tw, th;
    };
    // The rows agree with d = ⌈√(w × h / (3840 × 2160))⌉, at least 2: 20000 × 20000 gives √48.2 ≈
    // 6.9, so 7, and 20000 / 7 rounds up to 2858. The target width is raised to 256 where sampling
    // would go below it, but not past the source width: 300 / 2 = 150 becomes 256, while a source
    // 100 wide stays at 100.
    const Step steps[] = {
        {3841, 2160, 2, 1921, 1080},   {5000, 4000, 2, 2500, 2000}, {20000, 20000, 7, 2858, 2858},
        {10000, 10000, 4, 2500, 2500}, {8000, 6000, 3, 2667, 2000}, {300, 40000, 2, 256, 20000},
        {100, 100000, 2, 100, 50000},  {400, 30000, 2, 256, 15000}, {200, 200000, 3, 200, 66667},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(sampling_step(s.w, s.h), s.d) << s.w << "x" << s.h;
        EXPECT_EQ(sampled_target(s.w, s.h, s.d), (PreviewSize{s.tw, s.th})) << s.w << "x" << s.h;
    }
    EXPECT_EQ(sampling_step(3840, 2160), 2u);  // the formula's minimum; within the budget it is not used

    // One factor, the smallest of 1, 3840 / w and 2160 / h, scales both sides, and the results are
    // truncated: 65000 × 200 is scaled by 0.059, so its height 11.8 becomes 11. A side does not
    // fall to 0, as the 100000 × 1 row shows, and a small picture is not enlarged.
    const std::pair<PreviewSize, PreviewSize> fits[] = {
        {{5000, 5000}, {2160, 2160}}, {{3750, 3750}, {2160, 2160}}, {{4000, 2200}, {3840, 2112}},
        {{8000, 4000}, {3840, 1920}}, {{65000, 200}, {3840, 11}},   {{100, 100}, {100, 100}},
        {{100000, 1}, {3839, 1}},  // 100000 × (3840 / 100000) is just under 3840: truncated
    };
    for (const auto& [in, out] : fits)
        EXPECT_EQ(fit_to_budget(in.width, in.height), out) << in.width << "x" << in.height;

    // The scale is a number of eighths, the smallest that still covers the wanted size. For 8000
    // wide and 3840 wanted, 3/8 gives 3000, too small, and 4/8 gives 4000. For 4000 wide even 7/8
    // gives just 3500, so it stays at 8/8. At 20000 the least scale already suffices: 20000 / 8 =
    // 2500.
    EXPECT_EQ(jpeg_scale_eighths(20000, 20000, 2160, 2160), 1u);
    EXPECT_EQ(jpeg_scale_eighths(30000, 30000, 2160, 2160), 1u);
    EXPECT_EQ(jpeg_scale_eighths(8000, 4000, 3840, 1920), 4u);
    EXPECT_EQ(jpeg_scale_eighths(4000, 2200, 3840, 2112), 8u);
    EXPECT_EQ(jpeg_scale_eighths(65000, 200, 3840, 11), 1u);
    EXPECT_EQ(jpeg_error_text("Premature end of JPEG file"), "JPEG 解码: Premature end of JPEG file");
}

// ---- Helpers ------------------------------------------------------------------------------------------

test::Logged load(const Bytes& file, const MemoryBudget& budget = {}) {
    // The log lines come back beside the result, so a test can pin which path was taken as well as
    // the pixels. An empty log in the tests below means that the picture was shown whole, with no
    // sampling or resizing.
    return test::logged([&](std::ostream& log) { return load_preview_bytes(file, log, budget); });
}

// The caller must keep x and y inside the buffer, as nothing is checked here. Tests therefore
// compare the width and height before they read pixels.
std::array<uint8_t, 4> pixel(const RgbaBuffer& b, uint32_t x, uint32_t y) {
    const uint8_t* p = &b.pixels[(size_t(y) * b.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// A cheap pattern that shows which source pixel was sampled.
std::array<uint8_t, 3> marks(uint64_t x, uint64_t y) {
    // The first two bytes are x and y mod 256, and the third mixes their high parts: pixel (300,
    // 520) gives 44, 8 and 1 + 7 × 2 = 15. Neighbouring pixels always differ, so a sample taken
    // one row or column off is noticed. Marks do repeat far apart, though: (1792, 0) and (0, 256)
    // are both 0, 0, 7.
    return {uint8_t(x), uint8_t(y), uint8_t(x / 256 + 7 * (y / 256))};
}

// One row of marks.
void marks_row(uint32_t w, uint32_t y, uint8_t* out) {
    for (uint32_t x = 0; x < w; ++x, out += 3) {
        const auto m = marks(x, y);
        out[0] = m[0], out[1] = m[1], out[2] = m[2];
    }
}

// A raw-RGB container of w × h marks, its payload written row by row.
Bytes marked_container(uint32_t w, uint32_t h, uint8_t flags = 0x80) {
    // The default flags set bit 7, yet a payload of the full w × h × 3 bytes still comes back as
    // the plain marks written here. The running sums that bit 7 stands for apply when the payload
    // is shorter, as a test below shows.
    const Bytes z =
        test::zlib_rows(h, size_t(w) * 3, [w](uint32_t y, uint8_t* out) { marks_row(w, y, out); });
    return container_file(flags, w, h, uint32_t(z.size()), z);
}

// Every sampled pixel of a preview is the mark of source pixel (j × d, k × d), opaque.
void expect_marks(const RgbaBuffer& b, uint32_t w, uint32_t h, uint32_t d) {
    // These are the sampled columns and rows, rounded up, and not the size of the preview, which
    // can be wider because of the 256 minimum. A source 300 wide with d = 2 has 150 columns to
    // check in a preview of 256, and the padding is left to the caller.
    const uint32_t cols = (w + d - 1) / d, rows = (h + d - 1) / d;
    // Steps of 37 and 29 keep the check quick on large previews; row 0 and column 0 are always
    // among the pixels compared.
    for (uint32_t k = 0; k < rows; k += 37)
        for (uint32_t j = 0; j < cols; j += 29) {
            const auto m = marks(uint64_t(j) * d, uint64_t(k) * d);
            ASSERT_EQ(pixel(b, j, k), (std::array<uint8_t, 4>{m[0], m[1], m[2], 255})) << j << "," << k;
        }
}

// ---- QPX ----------------------------------------------------------------------------------------------

TEST(PreviewQpx, WithinTheBudgetTheWholeFileAtItsSize) {
    auto small = load(marked_container(7, 5));
    ASSERT_TRUE(small.result) << small.result.error();
    EXPECT_EQ(small.result->width, 7u);
    expect_marks(*small.result, 7, 5, 1);
    EXPECT_EQ(small.log, "");

    // Exactly 3840 × 2160 is still within the budget; one more column, in the tests below, starts
    // the sampling.
    auto full = load(marked_container(3840, 2160));
    ASSERT_TRUE(full.result) << full.result.error();
    EXPECT_EQ(full.result->width, 3840u);
    EXPECT_EQ(full.result->height, 2160u);
    expect_marks(*full.result, 3840, 2160, 1);
}

// Striped streams as the encoder writes them: within the budget at full size, every pixel; one pixel
// over it sampled with d = 2.
TEST(PreviewQpx, StripedStreamsWithinTheBudgetAreShownWhole) {
    struct Case {
        uint32_t w, h;
        uint32_t d;  // 1: the whole picture
        const char* log;
    };
    const Case cases[] = {
        {600, 300, 1, ""},
        {3840, 2159, 1, ""},  // just below the budget
        {3840, 2160, 1, ""},  // at it
        {3841, 2160, 2, "[image_loader] QPX 条纹格式 3841x2160 -> StripeDecoder 预览\n"},  // just above
    };
    for (const Case& c : cases) {
        Bytes rgb(size_t(c.w) * c.h * 3);
        for (uint32_t y = 0; y < c.h; ++y) marks_row(c.w, y, rgb.data() + size_t(y) * c.w * 3);
        auto stream = encode_stripe_full(rgb, c.w, c.h, 0, 0);
        ASSERT_TRUE(stream);
        // These two header bytes mark the stream as striped. Without the check, an encoder that
        // chose another form would leave this test passing over a different path.
        ASSERT_EQ(stream->data[4], 0x06);
        ASSERT_EQ(stream->data[5], 0x40);
        auto r = load(stream->data);
        ASSERT_TRUE(r.result) << r.result.error();
        // Rounded up, since a last partial step still yields a sample: 3841 wide with d = 2 gives
        // 1921, and with d = 1 the size is unchanged.
        EXPECT_EQ(r.result->width, (c.w + c.d - 1) / c.d) << c.w << "x" << c.h;
        EXPECT_EQ(r.result->height, (c.h + c.d - 1) / c.d) << c.w << "x" << c.h;
        EXPECT_EQ(r.log, c.log);
        // A whole picture is compared byte by byte. A sampled one is compared through its marks,
        // which also prove that each sample came from the right source pixel.
        if (c.d == 1)
            EXPECT_EQ(r.result->pixels, test::rgba_of(rgb)) << c.w << "x" << c.h;
        else
            expect_marks(*r.result, c.w, c.h, c.d);
    }
}

TEST(PreviewQpx, ContainersOverTheBudgetAreSampledAsTheyInflate) {
    // 3841 × 2160 is 2160 pixels over the budget, which is enough for d = 2. The sizes in the
    // second log line are rounded: 3841 × 2160 × 3 bytes are 23.7 MB of RGB, and 1921 × 1080 × 4
    // bytes are 7.9 MB of output.
    auto a = load(marked_container(3841, 2160));
    ASSERT_TRUE(a.result) << a.result.error();
    EXPECT_EQ(a.result->width, 1921u);
    EXPECT_EQ(a.result->height, 1080u);
    expect_marks(*a.result, 3841, 2160, 2);
    EXPECT_EQ(a.log,
              "[image_loader] QPX 超大 3841x2160 -> stride 1921x1080 降采样\n"
              "[image_loader] QPX container stride 完成: 3841x2160 -> 1921x1080 (RGB+输出 ~24MB+8MB)\n");

    auto b = load(marked_container(5000, 4000));
    ASSERT_TRUE(b.result) << b.result.error();
    EXPECT_EQ(b.result->width, 2500u);
    EXPECT_EQ(b.result->height, 2000u);
    expect_marks(*b.result, 5000, 4000, 2);

    // 300 wide: the target is 256 wide; columns 150 to 255 stay transparent black.
    auto c = load(marked_container(300, 40000));
    ASSERT_TRUE(c.result) << c.result.error();
    EXPECT_EQ(c.result->width, 256u);
    EXPECT_EQ(c.result->height, 20000u);
    expect_marks(*c.result, 300, 40000, 2);
    for (uint32_t y : {0u, 9999u, 19999u}) {
        EXPECT_EQ(pixel(*c.result, 150, y), (std::array<uint8_t, 4>{0, 0, 0, 0}));
        EXPECT_EQ(pixel(*c.result, 255, y), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    }

    // The 256 minimum never makes a preview wider than the image.
    auto d = load(marked_container(130, 65536));
    ASSERT_TRUE(d.result) << d.result.error();
    EXPECT_EQ(d.result->width, 130u);
    EXPECT_EQ(d.result->height, 32768u);
    expect_marks(*d.result, 130, 65536, 2);
}

TEST(PreviewQpx, AShortContainerPayloadUnderBit7IsSampledAsRunningSums) {
    // The data covers source rows 0 to 1000. With d = 2, preview row 500 is source row 1000, the
    // last one with data, and preview row 501 is source row 1002, the first sampled row without
    // any.
    const uint32_t w = 3841, h = 2160, rows_with_data = 1001;
    const Bytes ones(size_t(w) * 3 * rows_with_data, 1);
    const Bytes z = zlib_of(ones);
    auto r = load(container_file(0x80, w, h, uint32_t(z.size()), z));
    ASSERT_TRUE(r.result) << r.result.error();
    ASSERT_EQ(r.result->width, 1921u);
    for (uint32_t j : {0u, 1u, 700u}) {
        // The sum at byte k is k + 1, taken mod 256. For j = 700, k is 4200 and the red value is
        // 4201 mod 256 = 105.
        const uint32_t k = 3 * 2 * j;  // the running sum of ones at byte 3 × (2j)
        EXPECT_EQ(pixel(*r.result, j, 0),
                  (std::array<uint8_t, 4>{uint8_t(k + 1), uint8_t(k + 2), uint8_t(k + 3), 255}));
        // The sum starts again at each row. If it ran on, source row 1000 would start 1000 × 11523
        // higher, which is 184 mod 256, and the two pixels would differ.
        EXPECT_EQ(pixel(*r.result, j, 500), pixel(*r.result, j, 0));
        EXPECT_EQ(pixel(*r.result, j, 501), (std::array<uint8_t, 4>{0, 0, 0, 255}))
            << "after the data: black";
    }
    // Without bit 7 the fast path declines and the fallback names the shortage.
    auto s = load(container_file(0x00, w, h, uint32_t(z.size()), z));
    // The shortage is given in bytes: 3841 × 3 × 1001 = 11534523 were inflated, and 3841 × 2160 ×
    // 3 = 24889680 are needed.
    ASSERT_FALSE(s.result);
    EXPECT_EQ(s.result.error(), "QPX: Decompressed data too short: 11534523 < 24889680");
}

TEST(PreviewQpx, TheFallbackDecodesWholeAndSamples) {
    // A payload running past the end of the file: the fast path declines silently.
    Bytes cut = marked_container(3841, 2160);
    cut.resize(cut.size() - 100);
    auto a = load(cut);
    ASSERT_FALSE(a.result);
    // rfind with position 0 asks whether the text starts with this prefix. The rest holds byte
    // counts that depend on how well zlib packed the payload, so it is not pinned.
    EXPECT_EQ(a.result.error().rfind("QPX: Truncated: header says ", 0), 0u) << a.result.error();
    EXPECT_EQ(a.log,
              "[image_loader] QPX 超大 3841x2160 -> stride 1921x1080 降采样\n"
              "[image_loader] QPX 超大 3841x2160 -> full decode + stride (约24MB RGB)\n");

    // A Legacy VRW file goes straight to the fallback.
    const uint32_t w = 3841, h = 2160;
    const Bytes grey = [&] {
        Bytes g(size_t(w) * h);
        // The grey value is x + y mod 256, so a sample taken from the wrong row or column shows
        // up.
        for (size_t i = 0; i < g.size(); ++i) g[i] = uint8_t(i % w + i / w);
        return g;
    }();
    // It holds the plane as inflated and the target, no BGRA copy of the plane: checked first with the
    // largest plane the header allows (3 bytes a pixel and a byte a row, and one more).
    const Bytes legacy = test::legacy_vrw_file(0x02, w, h, zlib_of(grey));
    // 24889680 + 2160 + 1 for the plane and 8298720 for the target make 33190561 bytes. The plane
    // here is one byte a pixel, but the check counts the three that the header allows. One byte
    // less than this sum must be refused, and the exact sum must pass, which pins both the formula
    // and its bound.
    const uint64_t held = uint64_t(w) * h * 3 + h + 1 + uint64_t(1921) * 1080 * 4;
    EXPECT_EQ(load(legacy, MemoryBudget{held - 1}).result.error(),
              strf("QPX: Not enough memory: 3841x2160 needs {} bytes, {} available", held, held - 1));
    auto b = load(legacy, MemoryBudget{held});
    ASSERT_TRUE(b.result) << b.result.error();
    EXPECT_EQ(b.result->width, 1921u);
    EXPECT_EQ(b.result->height, 1080u);
    // With d = 2, preview pixel (7, 5) is source pixel (14, 10), whose grey is 24.
    const uint8_t v = uint8_t(2 * 7 + 2 * 5);
    EXPECT_EQ(pixel(*b.result, 7, 5), (std::array<uint8_t, 4>{v, v, v, 255}));
    EXPECT_EQ(b.log,
              "[image_loader] QPX 超大 3841x2160 -> stride 1921x1080 降采样\n"
              "[image_loader] QPX 超大 3841x2160 -> full decode + stride (约24MB RGB)\n");

    // Over 512 MB of RGB a warning comes first (the payload could hold the picture, but is no zlib).
    auto c = load(test::legacy_vrw_file(0x02, 14000, 14000, Bytes(189923, 0x55)));
    // Deflate expands at most about 1032 to 1, and 14000 × 14000 / 1032 is 189922.5, so 189923
    // bytes are just enough to claim one byte a pixel. A shorter payload could be turned away as
    // too small before inflating. The bytes 0x55 0x55 fail zlib's header test, as 0x5555 is not a
    // multiple of 31, so the error comes at once and no plane has to be filled.
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error(), "QPX: Decompress failed: incorrect header check");
    EXPECT_EQ(c.log,
              "[image_loader] QPX 超大 14000x14000 -> stride 2800x2800 降采样\n"
              "[image_loader] ⚠️ QPX 编码器格式 14000x14000 (解压 ~561MB RGB)，内存较大\n"
              "[image_loader] QPX 超大 14000x14000 -> full decode + stride (约561MB RGB)\n");
}

TEST(PreviewQpx, StripedStreamsOverTheBudgetAreSampledStripeByStripe) {
    const uint32_t w = 10000, h = 10000;
    Bytes rgb(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y) marks_row(w, y, rgb.data() + size_t(y) * w * 3);
    const Bytes file = test::striped_file_of(rgb, w, h);
    rgb = {};
    auto r = load(file);
    ASSERT_TRUE(r.result) << r.result.error();
    // √(100000000 / 8294400) is about 3.5, so d = 4 and each side becomes 10000 / 4 = 2500.
    EXPECT_EQ(r.result->width, 2500u);
    EXPECT_EQ(r.result->height, 2500u);
    expect_marks(*r.result, w, h, 4);
    EXPECT_EQ(r.log, "[image_loader] QPX 条纹格式 10000x10000 -> StripeDecoder 预览\n");
}

TEST(PreviewQpx, Errors) {
    EXPECT_EQ(load(Bytes{'V', 'R', 'W', 0, 6}).result.error(), "QPX: File too short");
    EXPECT_EQ(load(Bytes{'Q', 'P', 'X', 'I', 0, 0, 0, 0, 0, 0}).result.error(),
              "QPX: Legacy QPXI header truncated");
    // 600 × 300 is within the budget, so load would show it whole. The sampling decoder is
    // therefore called directly, with the size and the step passed in.
    const Bytes striped = test::striped_file(600, 300, [](uint32_t x, uint32_t y) { return marks(x, y); });
    Bytes head = striped;
    // 24 bytes keep the start of the header, but the directory of stripes cannot be read in full.
    head.resize(24);
    EXPECT_EQ(decode_striped_preview(head, 600, 300, 4).error(),
              "StripeDecoder: read dir entries: failed to fill whole buffer");
    Bytes broken = striped;
    // Damage near the end leaves the header and the directory readable, so the failure comes from
    // decoding a stripe and carries the other prefix.
    broken[broken.size() - 20] ^= 0x55;
    EXPECT_EQ(decode_striped_preview(broken, 600, 300, 4).error().rfind("StripePreview: ", 0), 0u);
    // The undamaged file decodes with the same arguments, so the two errors above come from the
    // damage and not from the call.
    auto ok = decode_striped_preview(striped, 600, 300, 4);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->width, 150u);
    EXPECT_EQ(ok->height, 75u);
    expect_marks(*ok, 600, 300, 4);
}

// ---- JPEG ---------------------------------------------------------------------------------------------

Bytes flat_jpeg(uint32_t w, uint32_t h, int components = 3, std::array<uint8_t, 4> v = {200, 100, 50, 0}) {
    test::JpegSpec s;
    s.width = w, s.height = h, s.components = components, s.quality = 90;
    // The row writer runs later, inside write_jpeg, so it captures the width, the component count
    // and the colour by value.
    s.row = [=](uint32_t, uint8_t* row) {
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < components; ++c) row[size_t(x) * components + c] = v[c];
    };
    return test::write_jpeg(s);
}

void expect_flat(const RgbaBuffer& b, std::array<uint8_t, 3> rgb, int tolerance) {
    // The step is a seventh of each side, which keeps the check short on large pictures. It must
    // be at least 1: for a preview under 7 pixels high, height / 7 is 0 and the loop would not
    // end.
    for (uint32_t y = 0; y < b.height; y += std::max(1u, b.height / 7))
        for (uint32_t x = 0; x < b.width; x += std::max(1u, b.width / 7)) {
            const auto p = pixel(b, x, y);
            // The tolerance is for lossy formats, where a flat colour may come back a little off;
            // callers pass 0 where the pixels must be exact. Alpha has no tolerance.
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(p[c], rgb[c], tolerance) << x << "," << y;
            ASSERT_EQ(p[3], 255);
        }
}

TEST(PreviewJpeg, WithinTheBudgetAtFullSizeInAnyLayout) {
    auto rgb = load(flat_jpeg(17, 9));
    ASSERT_TRUE(rgb.result) << rgb.result.error();
    EXPECT_EQ(rgb.result->width, 17u);
    expect_flat(*rgb.result, {200, 100, 50}, 2);
    auto grey = load(flat_jpeg(17, 9, 1, {90}));
    ASSERT_TRUE(grey.result) << grey.result.error();
    // The buffer must hold four bytes a pixel whatever the file's component count, since pixel()
    // and expect_flat() index it that way.
    ASSERT_EQ(grey.result->pixels.size(), 17u * 9 * 4);
    expect_flat(*grey.result, {90, 90, 90}, 1);
    // With the fourth component at 255, the other three come out unchanged as red, green and blue.
    auto cmyk = load(flat_jpeg(17, 9, 4, {204, 153, 255, 255}));
    ASSERT_TRUE(cmyk.result) << cmyk.result.error();
    ASSERT_EQ(cmyk.result->pixels.size(), 17u * 9 * 4);
    expect_flat(*cmyk.result, {204, 153, 255}, 2);
    EXPECT_EQ(rgb.log, "");
}

TEST(PreviewJpeg, OverTheBudgetTheIdctScales) {
    // The wanted size is 3840 × 1920, and 4/8 is the least scale that covers it. The result stays
    // at 4000 × 2000, wider than 3840, because the budget counts pixels: 8000000 is below 8294400,
    // so no resize follows.
    auto half = load(flat_jpeg(8000, 4000));
    ASSERT_TRUE(half.result) << half.result.error();
    EXPECT_EQ(half.result->width, 4000u);
    EXPECT_EQ(half.result->height, 2000u);
    expect_flat(*half.result, {200, 100, 50}, 3);
    EXPECT_EQ(half.log, "[image_loader] JPEG 超大 8000x4000 -> DCT scale (约 0MB 额外内存)\n");

    auto eighth = load(flat_jpeg(65000, 200));
    ASSERT_TRUE(eighth.result) << eighth.result.error();
    // 65000 / 8 = 8125 is far wider than 3840, but 8125 × 25 is only 203125 pixels, so this too is
    // left as the IDCT gives it.
    EXPECT_EQ(eighth.result->width, 8125u);
    EXPECT_EQ(eighth.result->height, 25u);

    // No scale reaches the wanted size: full size, still over the budget, resized.
    auto resized = load(flat_jpeg(4000, 2200));
    ASSERT_TRUE(resized.result) << resized.result.error();
    // 4000 × 2200 is 8800000 pixels, over the budget. The factor is 3840 / 4000 = 0.96, and 2200 ×
    // 0.96 = 2112.
    EXPECT_EQ(resized.result->width, 3840u);
    EXPECT_EQ(resized.result->height, 2112u);
    expect_flat(*resized.result, {200, 100, 50}, 3);
}

TEST(PreviewJpeg, Errors) {
    test::JpegSpec s;
    s.width = 256, s.height = 256;
    s.row = [](uint32_t y, uint8_t* row) {
        for (uint32_t i = 0; i < 768; ++i) row[i] = uint8_t(i * i + y * 31);
    };
    const Bytes jpeg = test::write_jpeg(s);
    // The prefix names the stage that failed: "JPEG info" while the header is read, "JPEG 解码"
    // while the pixels are decoded. Two bytes are enough to be taken for a JPEG, but the header
    // then runs out.
    EXPECT_EQ(load(Bytes{0xFF, 0xD8}).result.error(), "JPEG info: Premature end of JPEG file");
    EXPECT_EQ(load(test::jpeg_tables_only()).result.error(), "JPEG: 无法读取尺寸");
    Bytes cut = jpeg;
    // Half the file still holds the whole header, so the size is read and the failure comes in the
    // pixels. Inside the budget a cut picture is an error; no partial preview is given.
    cut.resize(jpeg.size() / 2);
    EXPECT_EQ(load(cut).result.error(), "JPEG 解码: Premature end of JPEG file");
}

// ---- PNG ----------------------------------------------------------------------------------------------

TEST(PreviewPng, WithinTheBudgetAtFullSize) {
    auto r = load(test::solid_png(3840, 2160, 10, 20, 30));
    ASSERT_TRUE(r.result) << r.result.error();
    EXPECT_EQ(r.result->width, 3840u);
    EXPECT_EQ(r.result->height, 2160u);
    expect_flat(*r.result, {10, 20, 30}, 0);
    EXPECT_EQ(r.log, "");
}

TEST(PreviewPng, OverTheBudgetRowsAreSampledUntilTheDataBreaks) {
    test::PngSpec s;
    s.width = 8000, s.height = 6000;
    s.row = [](uint32_t y, uint8_t* row) {
        for (uint32_t x = 0; x < 8000; ++x) {
            const auto m = marks(x, y);
            row[3 * x] = m[0], row[3 * x + 1] = m[1], row[3 * x + 2] = m[2];
        }
    };
    // Rows 0 to 499 can be read. Here d = 3, so preview row 166 is source row 498, the last one
    // available, and preview row 167 would need row 501.
    s.break_after_rows = 500;
    auto r = load(test::write_png(s));
    ASSERT_TRUE(r.result) << r.result.error();
    EXPECT_EQ(r.result->width, 2667u);
    EXPECT_EQ(r.result->height, 2000u);
    for (uint32_t k = 0; k <= 166; k += 11)
        for (uint32_t j = 0; j < 2667; j += 97) {
            const auto m = marks(uint64_t(j) * 3, uint64_t(k) * 3);
            ASSERT_EQ(pixel(*r.result, j, k), (std::array<uint8_t, 4>{m[0], m[1], m[2], 255}));
        }
    // Preview rows that were not reached keep alpha 0, so the missing part is transparent. This
    // differs from a short container payload, whose missing rows come out as opaque black.
    for (uint32_t k : {167u, 1000u, 1999u})
        EXPECT_EQ(pixel(*r.result, 5, k), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(r.log,
              "[image_loader] PNG 超大 8000x6000 -> stride 2667x2000 降采样 (内存 183.1MB → 20.3MB)\n"
              "[image_loader] PNG 行 500 解码失败: IDAT: invalid block type，输出已有预览\n"
              "[image_loader] PNG stride 解码完成: 已读 6000 行中的 500 行, 输出 2667x2000\n");
}

TEST(PreviewPng, RowsOfEveryColourTypeAreExpandedBeforeSampling) {
    const uint32_t w = 3841, h = 2160;
    // The spec is taken by value, so the size set here does not reach the caller's copy, which is
    // reused for the next case. The checks are EXPECT because gtest's ASSERT macros return without
    // a value, and this lambda returns one.
    auto sampled = [&](test::PngSpec s) {
        s.width = w, s.height = h;
        auto r = load(test::write_png(s));
        EXPECT_TRUE(r.result) << r.result.error();
        EXPECT_EQ(r.result->width, 1921u);
        return r;
    };
    test::PngSpec palette;
    palette.color_type = PNG_COLOR_TYPE_PALETTE, palette.bit_depth = 4;
    palette.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
    // This gives alpha for index 0 alone; palette entries past the end of tRNS are opaque, as the
    // PNG standard has it. That is why indices 1 and 2 below have alpha 255 and index 0 has 128.
    palette.trns = {128};
    palette.row = [](uint32_t y, uint8_t* row) {
        // At 4 bits a pixel a byte holds two indices, so 3841 pixels take 1921 bytes, and 0x22 is
        // index 2 twice. Row 2 differs from its neighbours, so a preview row 1 sampled from source
        // row 1 or 3 would show index 1.
        std::fill_n(row, 3841 / 2 + 1, uint8_t(y % 4 == 2 ? 0x22 : 0x11));
    };
    auto p = sampled(palette);
    EXPECT_EQ(pixel(*p.result, 3, 0), (std::array<uint8_t, 4>{40, 50, 60, 255}));  // source row 0: index 1
    EXPECT_EQ(pixel(*p.result, 3, 1), (std::array<uint8_t, 4>{70, 80, 90, 255}));  // source row 2: index 2
    test::PngSpec odd_rows = palette;
    odd_rows.row = [](uint32_t, uint8_t* row) { std::fill_n(row, 3841 / 2 + 1, uint8_t(0x00)); };
    EXPECT_EQ(pixel(*sampled(odd_rows).result, 0, 0), (std::array<uint8_t, 4>{10, 20, 30, 128}));

    test::PngSpec grey16;
    grey16.color_type = PNG_COLOR_TYPE_GRAY, grey16.bit_depth = 16;
    grey16.row = [](uint32_t, uint8_t* row) {
        for (uint32_t x = 0; x < 3841; ++x) row[2 * x] = uint8_t(x), row[2 * x + 1] = 0xFF;
    };
    auto g = sampled(grey16);
    // The 16-bit sample is 10 × 256 + 255 = 2815, and 2815 / 257 = 10.95 rounds to 11. Dropping
    // the low byte would give 10, so this tells proper scaling from truncation.
    const uint8_t v = uint8_t(std::lround((10 * 256 + 255) * 255.0 / 65535.0));  // source x 10
    EXPECT_EQ(pixel(*g.result, 5, 0), (std::array<uint8_t, 4>{v, v, v, 255}));
}

TEST(PreviewPng, InterlacedOverTheBudgetIsDecodedAndResized) {
    test::PngSpec s;
    s.width = 3841, s.height = 2160, s.interlaced = true;
    s.row = [](uint32_t, uint8_t* row) {
        for (uint32_t x = 0; x < 3841; ++x) row[3 * x] = 1, row[3 * x + 1] = 2, row[3 * x + 2] = 3;
    };
    auto r = load(test::write_png(s));
    ASSERT_TRUE(r.result) << r.result.error();
    // Rows of an interlaced PNG are complete only after the last pass, so it is not sampled as it
    // is read. The size therefore follows the resize rule, close to 3840 × 2160, and not the 1921
    // × 1080 of d = 2.
    const PreviewSize fit = fit_to_budget(3841, 2160);
    EXPECT_EQ(r.result->width, fit.width);
    EXPECT_EQ(r.result->height, fit.height);
    expect_flat(*r.result, {1, 2, 3}, 0);
    EXPECT_EQ(r.log, "[image_loader] PNG interlaced 3841x2160 -> decode+resize (~32MB RGBA)\n");
}

TEST(PreviewPng, Errors) {
    // Seven bytes of the eight-byte signature are too few to be recognised. With ten bytes the
    // file is taken for a PNG although its eighth byte is 0x0b and not 0x0a, and it is libpng that
    // then refuses it.
    EXPECT_EQ(load(Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a}).result.error(),
              "格式识别: The image format could not be determined");
    EXPECT_EQ(load(Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, 0x0b, 0, 0}).result.error(),
              "PNG info: PNG file corrupted by ASCII conversion");
    Bytes small = test::solid_png(30, 20, 1, 2, 3);
    // The closing IEND chunk takes 12 bytes, so removing 20 also cuts into the chunk before it.
    small.resize(small.size() - 20);
    EXPECT_EQ(load(small).result.error(), "PNG 解码: PNG: unexpected end of data");

    // Over the budget with no row readable.
    Bytes big = test::solid_png(3841, 2160, 1, 2, 3);
    const auto idat = std::search(big.begin(), big.end(), std::begin("IDAT"), std::end("IDAT") - 1);
    // idat points at the chunk's type, so 6 more bytes keep its four letters and two bytes of
    // compressed data, too few for a row.
    big.resize(size_t(idat - big.begin()) + 6);
    auto r = load(big);
    // With some rows read, a broken file still gives a preview; with none, it is an error and not
    // a blank picture.
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error(), "PNG: 未能解码任何行");
    EXPECT_EQ(r.log,
              "[image_loader] PNG 超大 3841x2160 -> stride 1921x1080 降采样 (内存 31.6MB → 7.9MB)\n"
              "[image_loader] PNG 行 0 解码失败: unexpected end of data，输出已有预览\n");
}

// ---- Other formats ------------------------------------------------------------------------------------

TEST(PreviewOther, SmallFilesOfEveryFormat) {
    const Bytes rgb = test::rgb_pixels(6, 4, [](uint32_t x, uint32_t y) { return marks(x, y); });
    const Bytes gif =
        test::write_gif(6, 4, {{0, 0, 0}, {9, 9, 9}},
                        {test::GifFrame{0, 0, 6, 4, false, -1, {}, std::vector<uint8_t>(24, 1)}});
    // BMP stores blue first, so 1, 2, 3 becomes 3, 2, 1. The two pixels take 6 bytes, and two
    // zeros pad the row to a multiple of 4.
    test::BmpSpec bmp{40, 2, 1, 24, 0, {}, {}, {1, 2, 3, 4, 5, 6, 0, 0}};
    const std::pair<Bytes, RgbaBuffer> cases[] = {
        {test::write_webp(rgb, 6, 4, 3, true), RgbaBuffer{test::rgba_of(rgb), 6, 4}},
        {gif, RgbaBuffer{Bytes(96, 9), 6, 4}},
        {test::write_bmp(bmp), RgbaBuffer{{3, 2, 1, 255, 6, 5, 4, 255}, 2, 1}},
    };
    for (const auto& [file, want] : cases) {
        auto r = load(file);
        ASSERT_TRUE(r.result) << r.result.error();
        EXPECT_EQ(r.result->width, want.width);
        if (file == gif) {
            for (size_t i = 3; i < r.result->pixels.size(); i += 4) EXPECT_EQ(r.result->pixels[i], 255);
        } else {
            EXPECT_EQ(r.result->pixels, want.pixels);
        }
        EXPECT_EQ(r.log, "");
    }
}

TEST(PreviewOther, AFullFrameGifOverTheBudget) {
    const Bytes gif =
        test::write_gif(5000, 5000, {{0, 0, 0}, {200, 150, 100}},
                        {test::GifFrame{0, 0, 5000, 5000, false, -1, {}, std::vector<uint8_t>(25000000, 1)}});
    auto r = load(gif);
    ASSERT_TRUE(r.result) << r.result.error();
    EXPECT_EQ(r.result->width, 2160u);
    EXPECT_EQ(r.result->height, 2160u);
    expect_flat(*r.result, {200, 150, 100}, 0);
    // The megabytes here are those of the preview, 2160 × 2160 × 4 = 17.8 MB, and not of the whole
    // screen, which is not built.
    EXPECT_EQ(r.log, "[image_loader] GIF 超大 5000x5000 -> 边读边采样 2160x2160 (~18MB RGBA)\n");
}

// Target pixel (i, j) of a preview sampled from a w × h picture shows pixel (⌊(2i + 1) w / 2tw⌋, ⌊(2j +
// 1) h / 2th⌋) of the whole picture; `whole` is that picture as the decoders give it.
void expect_sampled_from(const RgbaBuffer& preview, const Picture& whole) {
    for (uint32_t j = 0; j < preview.height; ++j)
        for (uint32_t i = 0; i < preview.width; ++i) {
            // The centre of the target pixel is mapped back and rounded down. From 4000 to 3840, i
            // = 100 gives 201 × 4000 / 7680 = 104, and the last one, i = 3839, gives 3999, still
            // inside the picture.
            const uint64_t x = (2 * uint64_t(i) + 1) * whole.width / (2 * preview.width);
            const uint64_t y = (2 * uint64_t(j) + 1) * whole.height / (2 * preview.height);
            const uint8_t* p = &whole.samples[(y * whole.width + x) * whole.channels];
            const std::array<uint8_t, 4> want = {p[0], p[1], p[2], whole.channels == 4 ? p[3] : uint8_t(255)};
            ASSERT_EQ(pixel(preview, i, j), want) << i << "," << j << " from " << x << "," << y;
        }
}

TEST(PreviewOther, GifOverTheBudgetIsSampledFromItsFrame) {
    // An interlaced frame with a transparent index, well inside a 4000 × 2200 screen.
    const uint32_t fw = 1001, fh = 703;
    std::vector<uint8_t> indices(size_t(fw) * fh);
    for (uint32_t y = 0; y < fh; ++y)
        for (uint32_t x = 0; x < fw; ++x) indices[size_t(y) * fw + x] = uint8_t((x / 7 + y / 5) % 4);
    // The frame covers columns 1234 to 2234 and rows 567 to 1269. Being interlaced, its rows
    // arrive out of order, so each must be matched to its place on the screen before it is
    // sampled. Index 3 is the transparent one.
    const Bytes gif = test::write_gif(4000, 2200, {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {1, 2, 3}},
                                      {test::GifFrame{1234, 567, fw, fh, true, 3, {}, indices}});
    auto r = load(gif);
    ASSERT_TRUE(r.result) << r.result.error();
    EXPECT_EQ(r.result->width, 3840u);
    EXPECT_EQ(r.result->height, 2112u);
    auto whole = decode_picture(gif);
    ASSERT_TRUE(whole) << whole.error();
    expect_sampled_from(*r.result, *whole);
    EXPECT_EQ(pixel(*r.result, 0, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));  // outside the frame
    EXPECT_EQ(r.log, "[image_loader] GIF 超大 4000x2200 -> 边读边采样 3840x2112 (~31MB RGBA)\n");
}

// An RLE8 picture of w × h: rows of runs of 97 pixels, one literal of 5 indices a row, and an end of
// the bitmap 10 rows before the top (whose rows stay black).
Bytes rle8_bmp(uint32_t w, uint32_t h) {
    Bytes data;
    // Written as r + 10 < h because h − 10 would wrap around for an unsigned h below 10.
    for (uint32_t r = 0; r + 10 < h; ++r) {  // file order: the bottom row first
        // A literal is 0, the count 5 and five indices; the last 0 pads those five bytes to an
        // even number, as RLE data requires.
        data.insert(data.end(), {0, 5, uint8_t(r % 4), 1, 2, 3, uint8_t(r % 3), 0});
        // Each run is a count and an index, and the last is shortened to end at the row's edge:
        // for w = 4000 it starts at 3982 and has 18 pixels.
        for (uint32_t x = 5; x < w; x += 97)
            data.insert(data.end(), {uint8_t(std::min<uint32_t>(97, w - x)), uint8_t((x / 97 + r) % 4)});
        data.insert(data.end(), {0, 0});
    }
    data.insert(data.end(), {0, 1});
    return test::write_bmp(
        {40, int32_t(w), int32_t(h), 8, 1, {}, {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {9, 9, 9}}, data});
}

TEST(PreviewOther, RleBmpOverTheBudgetIsSampledFromItsRuns) {
    const Bytes bmp = rle8_bmp(4000, 2200);
    auto r = load(bmp);
    ASSERT_TRUE(r.result) << r.result.error();
    EXPECT_EQ(r.result->width, 3840u);
    EXPECT_EQ(r.result->height, 2112u);
    auto whole = decode_picture(bmp);
    ASSERT_TRUE(whole) << whole.error();
    expect_sampled_from(*r.result, *whole);
    EXPECT_EQ(pixel(*r.result, 100, 0), (std::array<uint8_t, 4>{0, 0, 0, 255}));  // above the end: background

    // Cut before its end-of-bitmap mark, the same file is refused.
    Bytes cut = bmp;
    // The mark is the last two bytes. Ten rows are still undrawn at that point, so without it the
    // data is incomplete.
    cut.resize(cut.size() - 2);
    EXPECT_EQ(load(cut).result.error(), "解码: BMP: RLE data ends before the end of the bitmap");
}

// An RLE8 or RLE4 picture of w × h without its end-of-bitmap mark: rows of runs of up to 97 pixels, an
// end of row after each but the last, whose last run ends at its last pixel (or one pixel before it).
Bytes rle_bmp_without_mark(uint32_t w, uint32_t h, uint16_t bits, bool one_pixel_short) {
    Bytes data;
    for (uint32_t r = 0; r < h; ++r) {
        for (uint32_t x = 0; x < w; x += 97) {
            const uint32_t a = (x / 97 + r) % 4;
            // Only the last run of the last row loses a pixel: for w = 4000 it starts at 3977 and
            // goes from 23 to 22. When one_pixel_short is set, w mod 97 must not be 1, as a count
            // of 0 would be read as an escape.
            const uint32_t n = std::min<uint32_t>(97, w - x) - (one_pixel_short && r + 1 == h && x + 97 >= w);
            // An RLE4 run alternates between two indices, the high half of the byte first, and its
            // count is still in pixels.
            data.insert(data.end(), {uint8_t(n), uint8_t(bits == 8 ? a : a << 4 | (a + 1) % 4)});
        }
        if (r + 1 < h) data.insert(data.end(), {0, 0});
    }
    const uint32_t compression = bits == 8 ? 1 : 2;
    const std::vector<std::array<uint8_t, 3>> palette = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {9, 9, 9}};
    return test::write_bmp({40, int32_t(w), int32_t(h), bits, compression, {}, palette, data});
}

// Without its end-of-bitmap mark, RLE data that reaches the last pixel is a whole picture, in the decode
// and in the sampled preview alike; one pixel short, both refuse it.
TEST(PreviewOther, RleBmpWithoutItsEndMarkIsWholeOnceItsLastPixelIsThere) {
    for (const uint16_t bits : {8, 4}) {
        const Bytes whole_file = rle_bmp_without_mark(4000, 2200, bits, false);
        auto whole = decode_picture(whole_file);
        ASSERT_TRUE(whole) << bits << ": " << whole.error();
        // The last run of the last row in file order (the top row, r = 2199) starts at x = 41 × 97
        // and paints the row's last pixel (an even place in the run: RLE4's first index) with index
        // (41 + 2199) mod 4 = 0.
        const uint8_t* last = &whole->samples[(4000 - 1) * 3];
        EXPECT_EQ((std::array<uint8_t, 3>{last[0], last[1], last[2]}), (std::array<uint8_t, 3>{200, 0, 0}))
            << bits;
        auto r = load(whole_file);
        ASSERT_TRUE(r.result) << bits << ": " << r.result.error();
        EXPECT_EQ(r.result->width, 3840u);
        EXPECT_EQ(r.result->height, 2112u);
        expect_sampled_from(*r.result, *whole);

        const Bytes short_file = rle_bmp_without_mark(4000, 2200, bits, true);
        EXPECT_EQ(decode_picture(short_file).error(), "BMP: RLE data ends before the end of the bitmap")
            << bits;
        EXPECT_EQ(load(short_file).result.error(), "解码: BMP: RLE data ends before the end of the bitmap")
            << bits;
    }
}

// A 35-byte GIF whose screen is 11000 × 11000 and a 64-byte RLE8 BMP of 16000 × 8000 (its data only the
// end-of-bitmap mark): small previews, no picture of the claimed size.
TEST(PreviewOther, TinyFilesOfHugeScreensPreviewSmall) {
    const Bytes gif = test::write_gif(11000, 11000, {{0, 0, 0}, {250, 0, 0}},
                                      {test::GifFrame{5, 5, 1, 1, false, -1, {}, {1}}});
    // 6 bytes of signature, 7 of screen descriptor, 6 of palette, 10 of frame descriptor, 5 of
    // image data and 1 of trailer.
    EXPECT_EQ(gif.size(), 35u);
    auto g = load(gif);
    ASSERT_TRUE(g.result) << g.result.error();
    EXPECT_EQ(g.result->width, 2160u);
    EXPECT_EQ(g.result->height, 2160u);
    const Bytes bmp = test::write_bmp({40, 16000, 8000, 8, 1, {}, {{0, 0, 0}, {1, 1, 1}}, {0, 1}});
    // 14 bytes of file header, 40 of info header, 8 for two palette entries and 2 of data.
    EXPECT_EQ(bmp.size(), 64u);
    auto b = load(bmp);
    ASSERT_TRUE(b.result) << b.result.error();
    EXPECT_EQ(b.result->width, 3840u);
    EXPECT_EQ(b.result->height, 1920u);
    EXPECT_EQ(b.log, "[image_loader] BMP 超大 16000x8000 -> 边读边采样 3840x1920 (~28MB RGBA)\n");
}

TEST(PreviewOther, WebPAndBmpOverTheBudgetAreResized) {
    const uint32_t w = 3841, h = 2160;
    const PreviewSize fit = fit_to_budget(w, h);
    const std::string sizes =
        strf("{}x{} -> decode+resize {}x{} (~32MB RGBA)\n", w, h, fit.width, fit.height);
    const Bytes flat(size_t(w) * h * 3, 60);
    auto webp = load(test::write_webp(flat, w, h, 3, false, 50));
    ASSERT_TRUE(webp.result) << webp.result.error();
    EXPECT_EQ(webp.result->width, fit.width);
    expect_flat(*webp.result, {60, 60, 60}, 2);
    EXPECT_EQ(webp.log, "[image_loader] WebP 超大 " + sizes);
    // An animation's first frame, resized from its canvas, which is the decoded picture (no copy of it).
    Bytes first(size_t(w) * h * 4, 90), second(size_t(w) * h * 4, 200);
    // Both frames are opaque and differ in grey, 90 against 200, so the check below shows that the
    // first was used.
    for (size_t i = 3; i < first.size(); i += 4) first[i] = second[i] = 255;
    auto animation = load(test::write_animated_webp({first, second}, w, h));
    ASSERT_TRUE(animation.result) << animation.result.error();
    EXPECT_EQ(animation.result->width, fit.width);
    EXPECT_EQ(animation.result->height, fit.height);
    expect_flat(*animation.result, {90, 90, 90}, 0);
    EXPECT_EQ(animation.log, "[image_loader] WebP 超大 " + sizes);
    // A row of 3841 × 3 = 11523 bytes is padded by one to a multiple of 4.
    auto bmp =
        load(test::write_bmp({40, int32_t(w), int32_t(h), 24, 0, {}, {}, Bytes(size_t(w * 3 + 1) * h, 60)}));
    ASSERT_TRUE(bmp.result) << bmp.result.error();
    EXPECT_EQ(bmp.result->height, fit.height);
    expect_flat(*bmp.result, {60, 60, 60}, 0);
    EXPECT_EQ(bmp.log, "[image_loader] BMP 超大 " + sizes);
}

TEST(PreviewOther, AWarningComesFirstOver512MB) {
    // The file holds no pixels: only the lines and the decoder's text.
    auto big = load(test::write_bmp({40, 12000, 12000, 24, 0, {}, {}, {}}));
    // At 3 bytes a pixel the picture needs 432000000 bytes, under the 536870912 limit, so the size
    // is accepted. As RGBA it needs 576000000, which brings the warning. Both lines are logged
    // before the decoder finds the data missing.
    ASSERT_FALSE(big.result);
    EXPECT_EQ(big.result.error(), "解码: BMP: pixel data truncated");
    EXPECT_EQ(big.log,
              "[image_loader] ⚠️ BMP 12000x12000 (~549MB RGBA)，解码+resize 注意内存\n"
              "[image_loader] BMP 超大 12000x12000 -> decode+resize 2160x2160 (~549MB RGBA)\n");
}

TEST(PreviewOther, Errors) {
    EXPECT_EQ(load(Bytes{'h', 'e', 'l', 'l', 'o'}).result.error(),
              "格式识别: The image format could not be determined");
    // The format is recognised but not supported, so the failure carries the size-reading prefix,
    // not the one for unknown formats.
    EXPECT_EQ(load(Bytes{'I', 'I', 0x2A, 0, 8, 0, 0, 0}).result.error(),
              "读尺寸: The image format TIFF is not supported");
    EXPECT_EQ(load(Bytes{'G', 'I', 'F', '8', '9', 'a'}).result.error(), "读尺寸: GIF: no screen descriptor");
    EXPECT_EQ(load(test::write_bmp({40, 40000, 40000, 24, 0, {}, {}, {}})).result.error(),
              "读尺寸: BMP: Image too large: 40000x40000 needs 4800000000 bytes, limit 536870912");
    EXPECT_EQ(load(test::write_bmp({40, 3, 2, 24, 0, {}, {}, Bytes(5)})).result.error(),
              "解码: BMP: pixel data truncated");
    // 30 × 20 × 3 = 1800 bytes for the decoded picture and 30 × 20 × 4 = 2400 for its RGBA form
    // make 4200. The file has enough pixel data, so memory is the reason for the refusal.
    EXPECT_EQ(
        load(test::write_bmp({40, 30, 20, 24, 0, {}, {}, Bytes(2400)}), MemoryBudget{100}).result.error(),
        "解码: Not enough memory: 30x20 needs 4200 bytes, 100 available");  // the picture and its RGBA form
}

}  // namespace
}  // namespace qpx::app
