// The sharpening filters on 3 x 3 and 4 x 3 pictures whose results are worked out by hand, and their
// stop test, asked once per band of rows.
#include "enhance/sharpen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

namespace qpx::app {
namespace {

// A width x height RGBA picture from one 3 x 3 (or wider) plane per channel; alpha 33 everywhere.
std::vector<uint8_t> picture(uint32_t width, uint32_t height, const std::vector<int>& r,
                             const std::vector<int>& g, const std::vector<int>& b) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < size_t{width} * height; ++i) {
        out.insert(out.end(), {uint8_t(r[i]), uint8_t(g[i]), uint8_t(b[i]), 33});
    }
    return out;
}

// Red: centre 101, sides 70, corners 50, so blur = (4 x 50 + 8 x 70 + 4 x 101) / 16 = 72.75 and
// v - blur = 28.25. Blue: centre 250 among 10s, blur 70, v - blur = 180: always clamped to 255.
using CopyingFilter = bool (*)(std::span<const uint8_t>, std::vector<uint8_t>&, uint32_t, uint32_t,
                               const StopTest&);

// What a copying filter writes for the whole picture (into a buffer that held something before).
std::vector<uint8_t> filtered(CopyingFilter filter, const std::vector<uint8_t>& in, uint32_t width,
                              uint32_t height) {
    std::vector<uint8_t> out(7, 1);
    EXPECT_TRUE(filter(in, out, width, height, {}));
    return out;
}

const std::vector<int> kRed = {50, 70, 50, 70, 101, 70, 50, 70, 50};
const std::vector<int> kBlue = {10, 10, 10, 10, 250, 10, 10, 10, 10};

void expect_only_centre_changed(const std::vector<uint8_t>& in, const std::vector<uint8_t>& out,
                                std::array<int, 3> centre) {
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (i / 4 == 4 && i % 4 < 3) {
            EXPECT_EQ(out[i], centre[i % 4]) << "channel " << i % 4;
        } else {
            EXPECT_EQ(out[i], in[i]) << "byte " << i;
        }
    }
}

TEST(LightUnsharpMask, ChangesTheCentreByFourTenthsOfItsDifferenceToTheBlur) {
    // Green is flat: blur = v, unchanged. Red: 101 + 28.25 x 0.4 = 112.3 -> 112.
    const std::vector<uint8_t> in = picture(3, 3, kRed, std::vector<int>(9, 90), kBlue);
    expect_only_centre_changed(in, filtered(light_unsharp_mask, in, 3, 3), {112, 90, 255});
    // Clamped below: 10 among 200s, blur 152.5, 10 - 142.5 x 0.4 = -47 -> 0.
    const std::vector<uint8_t> dark = picture(3, 3, {200, 200, 200, 200, 10, 200, 200, 200, 200}, kRed, kRed);
    expect_only_centre_changed(dark, filtered(light_unsharp_mask, dark, 3, 3), {0, 112, 112});
}

TEST(AdaptiveSharpen, TakesItsAmountFromTheGreenVariance) {
    struct Case {
        const char* name;
        std::vector<int> green;
        std::array<int, 3> centre;  // expected R, G, B of the centre
    };
    const Case cases[] = {
        // variance 0: amount 0.24. R: 101 + 28.25 x 0.24 = 107.78.
        {"flat", std::vector<int>(9, 90), {107, 90, 255}},
        // mean 85.56, variance 113.58: amount 0.72. R: 101 + 28.25 x 0.72 = 121.34; G: blur = 1390 / 16
        // = 86.875, 100 + 13.125 x 0.72 = 109.45.
        {"variance above 100", {80, 80, 80, 80, 100, 80, 80, 80, 110}, {121, 109, 255}},
        // mean 44.44, variance 2469.1: amount 1.2. R: 101 + 28.25 x 1.2 = 134.9; G: blur 50,
        // 100 + 50 x 1.2 = 160.
        {"variance above 500", {0, 0, 0, 0, 100, 0, 100, 100, 100}, {134, 160, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> in = picture(3, 3, kRed, c.green, kBlue);
        expect_only_centre_changed(in, filtered(adaptive_sharpen, in, 3, 3), c.centre);
    }
}

TEST(EdgeContrastPush, ChangesStrongEdgesInPlaceFromTheTopLeft) {
    // Rows 0 to 2 alike (gy = 0). Green 0, 140, 140, 175: pixel 1 has gx = 140 and is pushed (140 ->
    // 170, red 128 -> 108, blue 129 -> 159); pixel 2 then reads the pushed 170 on its left, gx = 5, and
    // stays (reading the unchanged row it would see 35 and be pushed too).
    const std::vector<int> row_r = {0, 128, 128, 0}, row_g = {0, 140, 140, 175}, row_b = {0, 129, 250, 0};
    std::vector<int> r, g, b;
    for (int y = 0; y < 3; ++y) {
        r.insert(r.end(), row_r.begin(), row_r.end());
        g.insert(g.end(), row_g.begin(), row_g.end());
        b.insert(b.end(), row_b.begin(), row_b.end());
    }
    std::vector<uint8_t> px = picture(4, 3, r, g, b);
    const std::vector<uint8_t> in = px;
    edge_contrast_push(px, 4, 3);
    for (size_t i = 0; i < px.size(); ++i) {
        const size_t pixel = i / 4;
        if (pixel == 5 && i % 4 < 3) {
            EXPECT_EQ(px[i], (std::array<int, 3>{108, 170, 159})[i % 4]);
        } else {
            EXPECT_EQ(px[i], in[i]) << "byte " << i;
        }
    }
}

TEST(EdgeContrastPush, LeavesAGradientOfExactlyThirtyAlone) {
    struct Case {
        int right;  // green right of the centre; left is 0, above and below equal the centre
        std::array<int, 3> centre;
    };
    // Centre R, G, B = 250, 50, 10: a push gives 255, 30, 0.
    for (const Case& c : {Case{30, {250, 50, 10}}, Case{31, {255, 30, 0}}}) {
        const std::vector<int> g = {0, 50, c.right, 0, 50, c.right, 0, 50, c.right};
        std::vector<uint8_t> px =
            picture(3, 3, {0, 0, 0, 0, 250, 0, 0, 0, 0}, g, {0, 0, 0, 0, 10, 0, 0, 0, 0});
        const std::vector<uint8_t> in = px;
        edge_contrast_push(px, 3, 3);
        expect_only_centre_changed(in, px, c.centre);
    }
}

TEST(Sharpening, PicturesWithoutInteriorPassUnchanged) {
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1, 1}, {2, 5}, {5, 2}, {0, 0}}) {
        std::vector<uint8_t> in(size_t{w} * h * 4);
        for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 97);
        EXPECT_EQ(filtered(light_unsharp_mask, in, w, h), in);
        EXPECT_EQ(filtered(adaptive_sharpen, in, w, h), in);
        std::vector<uint8_t> pushed = in;
        EXPECT_TRUE(edge_contrast_push(pushed, w, h, [] { return true; }));  // nothing to stop
        EXPECT_EQ(pushed, in);
    }
    // A buffer too short for its size is left alone rather than read beyond its end.
    const std::vector<uint8_t> short_buffer(3 * 3 * 4 - 1, 200);
    EXPECT_EQ(filtered(adaptive_sharpen, short_buffer, 3, 3), short_buffer);
}

TEST(Sharpening, EachFilterStopsAtThePollThatSaysSo) {
    // 5 x 300: 19 bands of 16 rows (the last of 12), so 19 polls for the whole picture.
    constexpr uint32_t kWidth = 5, kHeight = 300, kBands = 19;
    static_assert((kHeight + kSharpenBandRows - 1) / kSharpenBandRows == kBands);
    std::vector<uint8_t> in(size_t{kWidth} * kHeight * 4);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 37 + i / 7);
    std::vector<uint8_t> pushed_whole = in;
    ASSERT_TRUE(edge_contrast_push(pushed_whole, kWidth, kHeight));
    struct Filter {
        const char* name;
        std::function<bool(std::vector<uint8_t>& out, const StopTest&)> run;
        std::vector<uint8_t> whole;  // the output of a run that is not stopped
        bool appends;                // the output holds only the bands done
    };
    const Filter filters[] = {
        {"light unsharp mask",
         [&](std::vector<uint8_t>& out, const StopTest& stop) {
             return light_unsharp_mask(in, out, kWidth, kHeight, stop);
         },
         filtered(light_unsharp_mask, in, kWidth, kHeight), true},
        {"adaptive sharpen",
         [&](std::vector<uint8_t>& out, const StopTest& stop) {
             return adaptive_sharpen(in, out, kWidth, kHeight, stop);
         },
         filtered(adaptive_sharpen, in, kWidth, kHeight), true},
        {"edge contrast push",
         [&](std::vector<uint8_t>& out, const StopTest& stop) {
             out = in;
             return edge_contrast_push(out, kWidth, kHeight, stop);
         },
         pushed_whole, false},
    };
    for (const Filter& f : filters) {
        ASSERT_NE(f.whole, in) << f.name;  // the picture has edges to change
        for (uint32_t k : {1u, 2u, 10u, kBands, kBands + 1}) {
            SCOPED_TRACE(testing::Message() << f.name << ", true at poll " << k);
            uint32_t polls = 0;
            std::vector<uint8_t> out;
            const bool whole = f.run(out, [&] { return ++polls == k; });
            EXPECT_EQ(whole, k > kBands);
            EXPECT_EQ(polls, std::min(k, kBands));
            // The bands before the stop are written as a whole run writes them.
            const size_t done =
                std::min(size_t{std::min(k - 1, kBands)} * kSharpenBandRows * kWidth * 4, in.size());
            if (f.appends) {
                EXPECT_EQ(out.size(), done);
            }
            ASSERT_GE(out.size(), done);
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + done, f.whole.begin()));
            if (whole) {
                EXPECT_EQ(out, f.whole);
            }
        }
    }
}

}  // namespace
}  // namespace qpx::app
