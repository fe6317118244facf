// The Lanczos-3 resize.
#include "image_files/lanczos.h"

#include <gtest/gtest.h>

namespace qpx::app {
namespace {

Picture make(uint32_t w, uint32_t h, uint8_t channels,
             const std::function<uint8_t(uint32_t, uint32_t, uint32_t)>& f) {
    // The braces fill samples, width, height and channels in that order; samples are interleaved,
    // row by row.
    Picture p{Bytes(size_t(w) * h * channels), w, h, channels};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < channels; ++c)
                p.samples[(size_t(y) * w + x) * channels + c] = f(x, y, c);
    return p;
}

TEST(Lanczos, FlatPicturesStayFlatAtEverySize) {
    for (uint8_t channels : {1, 2, 3, 4}) {
        // Channels hold 40, 100, 160 and 220, so a mix-up between channels would show as well as
        // filter weights that don't sum to one.
        const Picture src =
            make(37, 23, channels, [](uint32_t, uint32_t, uint32_t c) { return uint8_t(40 + 60 * c); });
        // Covers shrinking to a single pixel, a change of width alone, enlarging both sides, and
        // widening while the height shrinks.
        for (auto [w, h] : {std::pair{1u, 1u}, {5, 3}, {36, 23}, {74, 50}, {200, 7}}) {
            const Picture out = resize_lanczos3(src, w, h);
            ASSERT_EQ(out.width, w);
            ASSERT_EQ(out.height, h);
            ASSERT_EQ(out.channels, channels);
            ASSERT_EQ(out.samples.size(), size_t(w) * h * channels);
            for (size_t i = 0; i < out.samples.size(); ++i)
                ASSERT_EQ(out.samples[i], 40 + 60 * (i % channels)) << w << "x" << h;
        }
    }
}

TEST(Lanczos, SameSizeIsTheIdentityAndHalvingAveragesFineDetail) {
    // Sums above 255 wrap in the byte, which adds sharp jumps that any smoothing at equal size
    // would alter.
    const Picture src =
        make(16, 9, 3, [](uint32_t x, uint32_t y, uint32_t c) { return uint8_t(x * 13 + y * 7 + c * 50); });
    EXPECT_EQ(resize_lanczos3(src, 16, 9).samples, src.samples);

    // A one-pixel checkerboard of 0 and 200 halves to its mean in the interior.
    const Picture checker =
        make(64, 64, 1, [](uint32_t x, uint32_t y, uint32_t) { return uint8_t((x + y) % 2 ? 200 : 0); });
    // When halving, the filter widens to reach three output pixels each way, so the margin of 4
    // below keeps border handling out of the mean.
    const Picture half = resize_lanczos3(checker, 32, 32);
    for (uint32_t y = 4; y < 28; ++y)
        for (uint32_t x = 4; x < 28; ++x) EXPECT_NEAR(half.samples[y * 32 + x], 100, 1) << x << "," << y;

    // Ringing at a hard edge is clamped to the byte range.
    const Picture edge =
        make(20, 1, 1, [](uint32_t x, uint32_t, uint32_t) { return uint8_t(x < 10 ? 0 : 255); });
    // The height stays 1, so the step between x = 9 and x = 10 is stretched along x only.
    const Picture up = resize_lanczos3(edge, 57, 1);
    EXPECT_EQ(up.samples.front(), 0);
    EXPECT_EQ(up.samples.back(), 255);
}

}  // namespace
}  // namespace qpx::app
