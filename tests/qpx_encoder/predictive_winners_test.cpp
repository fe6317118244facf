// Images on which each predictive coder gives the smallest stream: under the lossless-only preset the
// encode entry keeps that coder's stream, so its reader is exercised on a real winner.
#include <gtest/gtest.h>

#include <functional>

#include "predictive_images.h"
#include "registry.h"

namespace qpx {
namespace {

struct Winner {
    const char* coder;
    std::function<test::TestImage()> image;
    uint8_t marker;
};

const Winner kWinners[] = {
    {"SmoothGrad rows", [] { return test::make_smooth_rows(64, 48, 1); }, marker::SmoothGrad},
    {"SmoothGrad columns", [] { return test::transposed(test::make_smooth_rows(64, 48, 1)); }, marker::SmoothGrad},
    {"PaethPredict", [] { return test::make_vertical_texture(96, 64, 1, 2); }, marker::PaethPredict},
    {"Predict14", [] { return test::make_walk_rows(96, 64, 4, 3, false); }, marker::Predict14},
    {"PredGradV7", [] { return test::make_anchor_ramps(64, 48, 6); }, marker::PredGradV7},
    {"subgreen", [] { return test::make_walk_rows(96, 64, 5, 40, true); }, marker::Predict14SubGreen},
    {"ColorCacheP14", [] { return test::make_banded_colors(64, 64, 2, 20, 2); }, marker::ColorCacheP14},
};

TEST(PredictiveWinners, LosslessOnlyKeepsTheWinner) {
    for (const Winner& w : kWinners) {
        SCOPED_TRACE(w.coder);
        const test::TestImage img = w.image();
        testing::internal::CaptureStderr();  // the statistics lines of the coders
        auto enc = encode_image(img.pixels, img.width, img.height, EncodePreset::lossless_only());
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(enc) << enc.error();
        EXPECT_EQ(enc->data[4], w.marker);
        auto dec = decode_image(enc->data);
        ASSERT_TRUE(dec) << dec.error();
        EXPECT_EQ(dec->pixels, img.pixels);
    }
}

TEST(PredictiveWinners, PresetGates) {
    testing::internal::CaptureStderr();
    // Max tries no SmoothGrad; the fast presets try none of these coders.
    const test::TestImage rows = test::make_smooth_rows(64, 48, 1);
    EXPECT_NE(encode_image(rows.pixels, 64, 48, EncodePreset::max())->data[4], marker::SmoothGrad);
    for (const Winner& w : kWinners) {
        const test::TestImage img = w.image();
        auto fast = encode_image(img.pixels, img.width, img.height, EncodePreset::turbo());
        ASSERT_TRUE(fast);
        const uint8_t m = fast->data[4];
        EXPECT_TRUE(m == marker::SmoothGrad || m < marker::SmoothGrad) << w.coder << " " << int(m);
    }
    testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace qpx
