// PredGradV7 stream (0x94): the extended modes, the per-row search and the reader.
#include <gtest/gtest.h>

#include "p14_builders.h"
#include "pred_grad.h"
#include "predictive_images.h"
#include "registry.h"

namespace qpx {
namespace {

using test::bytes_of;
using test::p14_stream;

TEST(PredGradV7Reader, ExtendedModes) {
    // Row 0 (mode 0) stores the anchor b = (100, 41, 201). Row 1 under the mode: its first pixel's
    // residuals of +-300 clamp it to a = (255, 0, 255) whatever the prediction; the second pixel has
    // residual 0 and so shows the prediction from a and b.
    const struct {
        uint8_t mode;
        std::vector<int> want;
    } cases[] = {
        {14, {216, 10, 241}},   // (3a + b) >> 2
        {15, {138, 30, 214}},   // (a + 3b) >> 2
        {16, {138, 30, 214}},   // (((a + b) >> 1) + b) >> 1
        {17, {155, 0, 54}},     // clamp(a - b)
        {18, {255, 0, 255}},    // a
        {19, {255, 0, 255}},    // a
        {20, {100, 41, 201}},   // b
        {21, {255, 20, 255}},   // Paeth(a, b, b >> 1)
        {22, {255, 21, 255}},   // clamp(a + b - (b >> 1))
        {23, {165, 20, 242}},   // m = (177, 20, 228), d = (20 - 128) >> 3 = -14: (177 - 14 + 2, 20, 228 + 14)
        {24, {255, 0, 255}},    // beyond the table: a
        {255, {255, 0, 255}},
        {9, {119, 35, 207}},    // the fourteen predictors serve modes 0..13: (a + 7b) >> 3
    };
    for (const auto& t : cases) {
        const Bytes stream =
            p14_stream(0x94, 2, 2, {0, t.mode}, {100, 41, 201, 0, 0, 0, 300, -300, 300, 0, 0, 0});
        auto dec = decode_image(stream);
        ASSERT_TRUE(dec) << dec.error();
        const std::vector<int> got(dec->pixels.begin() + 9, dec->pixels.end());
        EXPECT_EQ(got, t.want) << int(t.mode);
    }
    // Mode 23 with a = b = (100, 40, 200): d = (40 - 128) >> 3 = -11, prediction (91, 40, 211).
    auto dec = decode_image(p14_stream(0x94, 1, 2, {0, 23}, {100, 40, 200, 0, 0, 0}));
    ASSERT_TRUE(dec) << dec.error();
    EXPECT_EQ(dec->pixels, bytes_of({100, 40, 200, 91, 40, 211}));
}

TEST(PredGradV7, PicksTheCheapestRowMode) {
    // Row 1 climbs from (50, 50, 50) by 21 = 41 - (41 >> 1) per pixel: mode 22 predicts the last two
    // pixels exactly and costs 36 (first pixel 12 below 41 + 21), less than mode 12 (a + 20: 39).
    const Bytes px = bytes_of({41, 41, 41, 0, 0, 0, 0, 0, 0, 50, 50, 50, 71, 71, 71, 92, 92, 92});
    auto enc = encode_pred_grad_v7(px, 3, 2);
    ASSERT_TRUE(enc) << enc.error();
    EXPECT_EQ(enc->data[4], marker::PredGradV7);
    EXPECT_EQ(std::get<method::Predict14Tans>(enc->method).modes[1], 22);
    auto dec = decode_image(enc->data);
    ASSERT_TRUE(dec) << dec.error();
    EXPECT_EQ(dec->pixels, px);

    // A row equal to its anchor costs 0 under mode 0, and no mode costs less.
    const Bytes flat = bytes_of({9, 8, 7, 9, 8, 7, 9, 8, 7, 9, 8, 7});
    auto f = encode_pred_grad_v7(flat, 2, 2);
    ASSERT_TRUE(f);
    EXPECT_EQ(std::get<method::Predict14Tans>(f->method).modes[1], 0);
}

TEST(PredGradV7, EqualCostsKeepTheLowerMode) {
    // Even anchors make mode 12 (a + b / 2 rounded down) and mode 22 (rounded up) predict alike: the
    // lower mode stays. Modes 14, 15, 18 to 21, which repeat lower modes, never appear.
    const test::TestImage img = test::make_anchor_ramps(40, 30, 3);
    auto enc = encode_pred_grad_v7(img.pixels, img.width, img.height);
    ASSERT_TRUE(enc);
    const auto& modes = std::get<method::Predict14Tans>(enc->method).modes;
    for (uint32_t y = 1; y < img.height; ++y) {
        const uint8_t* anchor = &img.pixels[size_t(y - 1) * img.width * 3];
        const bool even = anchor[0] % 2 == 0 && anchor[1] % 2 == 0 && anchor[2] % 2 == 0;
        if (even) {
            EXPECT_NE(modes[y], 22) << y;
        }
        for (int repeated : {2, 4, 5, 14, 15, 16, 18, 19, 20, 21}) EXPECT_NE(modes[y], repeated) << y;
    }
    auto dec = decode_image(enc->data);
    ASSERT_TRUE(dec);
    EXPECT_EQ(dec->pixels, img.pixels);
}

TEST(PredGradV7Reader, Errors) {
    const struct {
        Bytes stream;
        std::string error;
    } cases[] = {
        {test::compact_stream(0x94, 1, 1, bytes_of({0})), "PredGradV7: data too short"},
        {p14_stream(0x94, 0, 2, {}, {}), "PredGradV7: invalid dims 0x2"},
        {test::compact_stream(0x94, 1, 3, bytes_of({0, 3, 0, 0})), "PredGradV7: truncated row modes"},
        {p14_stream(0x94, 1, 1, {0}, {1, 2}), "PredGradV7: size mismatch 4 != 6"},
    };
    for (const auto& t : cases) {
        auto dec = decode_image(t.stream);
        ASSERT_FALSE(dec) << t.error;
        EXPECT_EQ(dec.error(), t.error);
    }
    auto bad = decode_image(test::p14_stream_raw(0x94, 1, 1, {0}, bytes_of({9, 9, 9, 9})));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind("PredGradV7 zlib: ", 0), 0u) << bad.error();
}

}  // namespace
}  // namespace qpx
