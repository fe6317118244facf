// SmoothGrad stream (0x89): forms, thresholds, the residual range rule and the reader.
#include <gtest/gtest.h>

#include "predictive_images.h"
#include "qpx/strf.h"
#include "registry.h"
#include "smooth_grad.h"
#include "stream_builders.h"

namespace qpx {
namespace {

using test::bytes_of;
using test::cat;

// Encodes and returns the stream with what the coder wrote to standard error.
std::pair<std::optional<EncodeResult>, std::string> encode_logged(const test::TestImage& img) {
    testing::internal::CaptureStderr();
    auto r = encode_smooth_grad(img.pixels, img.width, img.height);
    return {std::move(r), testing::internal::GetCapturedStderr()};
}

Bytes end_pixels(const test::TestImage& img, bool columns) {
    Bytes out;
    const uint32_t lines = columns ? img.width : img.height;
    for (uint32_t l = 0; l < lines; ++l) {
        const size_t first = columns ? l : size_t(l) * img.width;
        const size_t last = columns ? size_t(img.height - 1) * img.width + l : first + img.width - 1;
        out = cat(out, Bytes(&img.pixels[first * 3], &img.pixels[first * 3] + 3));
        out = cat(out, Bytes(&img.pixels[last * 3], &img.pixels[last * 3] + 3));
    }
    return out;
}

void expect_exact(const EncodeResult& r, const test::TestImage& img) {
    auto dec = decode_image(r.data);
    ASSERT_TRUE(dec) << dec.error();
    EXPECT_EQ(dec->pixels, img.pixels);
    EXPECT_EQ(describe_method(dec->method), "SmoothGrad { mode_type: 0, threshold: 0, compressed_residuals: 0 }");
}

TEST(SmoothGrad, ExactRampsInRows) {
    const test::TestImage img = test::make_smooth_rows(16, 6, 1);
    auto [r, log] = encode_logged(img);
    ASSERT_TRUE(r);
    // Residuals all 0: threshold 3, differenced bytes all 128.
    const Bytes z = zlib_compress(Bytes(6 * 14 * 3, 128), 9).value();
    const Bytes want = cat(cat(test::compact_stream(marker::SmoothGrad, 16, 6, {3}), end_pixels(img, false)), z);
    EXPECT_EQ(r->data, want);
    EXPECT_EQ(describe_method(r->method),
              "SmoothGrad { mode_type: 0, threshold: 0, compressed_residuals: " + std::to_string(want.size()) + " }");
    EXPECT_EQ(r->original_size, 288u);
    EXPECT_EQ(log, strf("[SmoothGrad] 16x6 threshold=3 avg_res=0.0 endpoints=36B compressed={}B total={}B raw=288B "
                        "ratio={:.1f}x\n",
                        z.size(), want.size(), 288.0 / double(want.size())));
    expect_exact(*r, img);
}

TEST(SmoothGrad, ColumnForm) {
    // Transposed, the column form wins: byte 9 = 3 + 128, one pair of end pixels per column.
    const test::TestImage img = test::transposed(test::make_smooth_rows(16, 6, 1));
    auto [r, log] = encode_logged(img);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data[9], 131);
    EXPECT_EQ(Bytes(r->data.begin() + 10, r->data.begin() + 10 + 36), end_pixels(img, true));
    EXPECT_EQ(log.rfind("[SmoothGrad-Col] 6x16 threshold=3 avg_res=0.0 endpoints=36B ", 0), 0u) << log;
    expect_exact(*r, img);

    // Three columns: the row form needs W >= 4 and is not tried.
    const test::TestImage narrow = test::transposed(test::make_smooth_rows(10, 3, 2));
    auto [n, nlog] = encode_logged(narrow);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->data[9], 131);
    EXPECT_EQ(nlog.find("[SmoothGrad] "), std::string::npos);
    expect_exact(*n, narrow);
}

TEST(SmoothGrad, EqualFormsKeepTheRows) {
    // p(x, y) = 4 (x + y): rows and columns are the same exact ramps, so both streams are alike.
    test::TestImage img{"diagonal", 8, 8, Bytes(8 * 8 * 3)};
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            for (int c = 0; c < 3; ++c) img.pixels[(y * 8 + x) * 3 + c] = uint8_t(4 * (x + y) + 40 * c);
    auto [r, log] = encode_logged(img);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data[9], 3);
    EXPECT_NE(log.find("[SmoothGrad-Col] "), std::string::npos);  // both forms were built
}

// A W x 2 image with black end pixels; `bumps` lists (pixel index, red value) for interior pixels.
test::TestImage black_ends(uint32_t w, std::vector<std::pair<int, int>> bumps, int base = 0) {
    test::TestImage img{"bumps", w, 2, Bytes(size_t(w) * 2 * 3, uint8_t(base))};
    for (auto [p, v] : bumps) img.pixels[size_t(p) * 3] = uint8_t(v);
    return img;
}

TEST(SmoothGrad, AverageErrorLimit) {
    // 10 x 2, prediction 0 inside: ten pixels 40 away give an average of 400 / 20 = 20.0 (accepted),
    // one more pixel 1 away 20.05 (refused). H = 2: no column form.
    std::vector<std::pair<int, int>> bumps;
    for (int p : {1, 2, 3, 4, 5, 6, 7, 8, 11, 12}) bumps.push_back({p, 40});
    auto [at, log] = encode_logged(black_ends(10, bumps));
    ASSERT_TRUE(at);
    EXPECT_EQ(at->data[9], 31);  // largest pixel error 40
    EXPECT_NE(log.find(" avg_res=20.0 "), std::string::npos) << log;
    expect_exact(*at, black_ends(10, bumps));
    bumps.push_back({13, 1});
    EXPECT_FALSE(encode_logged(black_ends(10, bumps)).first);
}

TEST(SmoothGrad, ResidualsMustFitASignedByte) {
    // One pixel among 128: the average stays low, only the residual range decides.
    const struct {
        int base, value;
        bool stream;
    } cases[] = {{0, 127, true}, {0, 128, false}, {0, 200, false}, {200, 72, true}, {200, 71, false}};
    for (const auto& t : cases) {
        const test::TestImage img = black_ends(64, {{30, t.value}}, t.base);
        auto [r, log] = encode_logged(img);
        EXPECT_EQ(bool(r), t.stream) << t.base << " " << t.value;
        if (r) expect_exact(*r, img);
    }
}

TEST(SmoothGrad, NoStream) {
    EXPECT_FALSE(encode_logged(test::make_noise(32, 32, 1)).first);  // average far above 20
    EXPECT_FALSE(encode_smooth_grad(Bytes(3 * 3 * 3, 0), 3, 3));    // neither form's sides
    EXPECT_FALSE(encode_smooth_grad(Bytes(70000 * 4 * 3, 0), 70000, 4));
}

// Row ends (10, 20, 30) and (40, 50, 60) over four pixels: the interior predictions are
// (20, 30, 40) and (30, 40, 50); residuals (1, -1, 2), (0, 5, -3), differenced.
const Bytes kEnds = bytes_of({10, 20, 30, 40, 50, 60});
const Bytes kDiffs = bytes_of({129, 126, 131, 126, 133, 120});

TEST(SmoothGradReader, Readings) {
    const struct {
        const char* name;
        uint16_t w, h;
        uint8_t form;
        Bytes diffs;
        Bytes want;
    } cases[] = {
        {"row", 4, 1, 3, kDiffs, bytes_of({10, 20, 30, 21, 29, 42, 30, 45, 47, 40, 50, 60})},
        {"column", 1, 4, 131, kDiffs, bytes_of({10, 20, 30, 21, 29, 42, 30, 45, 47, 40, 50, 60})},
        // Residuals run out after four: the rest take the prediction alone.
        {"short_residuals", 4, 1, 0, Bytes(kDiffs.begin(), kDiffs.begin() + 4),
         bytes_of({10, 20, 30, 21, 29, 42, 30, 40, 50, 40, 50, 60})},
        // More residuals than positions: the rest are ignored; the threshold bits are not read.
        {"long_residuals", 4, 1, 127, cat(kDiffs, bytes_of({1, 2, 3})),
         bytes_of({10, 20, 30, 21, 29, 42, 30, 45, 47, 40, 50, 60})},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        auto dec = decode_image(test::compact_stream(marker::SmoothGrad, t.w, t.h,
                                                     cat(cat(bytes_of({t.form}), kEnds), test::zlib_of(t.diffs))));
        ASSERT_TRUE(dec) << dec.error();
        EXPECT_EQ(dec->pixels, t.want);
        EXPECT_EQ(dec->width, t.w);
        EXPECT_EQ(dec->height, t.h);
    }
}

TEST(SmoothGradReader, Errors) {
    const DecodeContext ctx;
    const Bytes body = cat(cat(bytes_of({3}), kEnds), test::zlib_of(kDiffs));
    const struct {
        Bytes stream;
        std::string error;
    } cases[] = {
        {test::compact_stream(marker::SmoothGrad, 4, 1), "Header too short"},
        {cat(bytes_of({'V', 'R', 'X', 0, 0x89, 0, 4, 0, 1}), body), "Invalid magic"},
        {test::compact_stream(marker::PaethPredict, 4, 1, body), "Not SmoothGrad"},
        {test::compact_stream(marker::SmoothGrad, 0, 10, body), "SmoothGrad: invalid dims 0x10"},
        // Row form, H = 10: 60 bytes of end pixels from offset 10.
        {test::compact_stream(marker::SmoothGrad, 4, 10, cat(bytes_of({3}), Bytes(59, 0))), "Not enough endpoint data"},
        {test::compact_stream(marker::SmoothGrad, 10, 4, cat(bytes_of({131}), Bytes(59, 0))), "Not enough endpoint data"},
        {test::compact_stream(marker::SmoothGrad, 4, 1, cat(cat(bytes_of({3}), kEnds), bytes_of({1, 2, 3}))),
         "Failed to decompress residuals"},
    };
    for (const auto& t : cases) {
        auto dec = decode_smooth_grad(t.stream, ctx);
        ASSERT_FALSE(dec) << t.error;
        EXPECT_EQ(dec.error(), t.error);
    }
    auto big = decode_image(test::compact_stream(marker::SmoothGrad, 50000, 1, cat(bytes_of({128}), Bytes(300000, 0))),
                            1 << 16);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().rfind("Image too large: 50000x1", 0), 0u) << big.error();
}

}  // namespace
}  // namespace qpx
