// The viewer's view rules: zoom steps and bounds, the wheel, fit scales, pan limits, the zoom anchor,
// the minimap's click and the turned texture coordinates.
#include "logic/viewer_view.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qpx::app {
namespace {

TEST(ViewRules, WheelFactorsGrowWithTheScrollAndStopAtFour) {
    const std::pair<float, double> cases[] = {{50, 1.6},      {200, 3.4},   {250, 4.0}, {1000, 4.0},
                                              {-50, 1 / 1.6}, {-250, 0.25}, {0, 1.0}};
    for (auto [dy, f] : cases) EXPECT_NEAR(wheel_zoom_factor(dy), f, 1e-9) << dy;
}

TEST(ViewRules, ZoomStaysWithinItsBounds) {
    double z = 1.0;
    for (int i = 0; i < 40; ++i) z = zoom_in(z);
    EXPECT_EQ(z, kMaxZoom);
    for (int i = 0; i < 80; ++i) z = zoom_out(z);
    EXPECT_EQ(z, kMinZoom);
    EXPECT_EQ(clamp_zoom(NAN), 1.0);
    EXPECT_NEAR(zoom_out(zoom_out(zoom_out(zoom_out(zoom_out(1.0))))), 0.32768, 1e-12);
}

TEST(ViewRules, FitScales) {
    const Vec2f area{1000, 800}, image{400, 300};
    EXPECT_FLOAT_EQ(fit_scale(FitMode::FitWindow, area, image), 1.0f);  // never enlarged
    EXPECT_FLOAT_EQ(fit_scale(FitMode::FitWidth, area, image), 2.5f);
    EXPECT_FLOAT_EQ(fit_scale(FitMode::Free, area, image), 1.0f);
    EXPECT_FLOAT_EQ(fit_scale(FitMode::FitWindow, area, Vec2f{4000, 1000}), 0.25f);
    EXPECT_FLOAT_EQ(fit_scale(FitMode::FitWindow, Vec2f{0, 800}, Vec2f{0, 1600}), 0.5f);  // 0 / 0 gives way
}

TEST(ViewRules, APanIsLimitedOnlyWhereTheImageExceedsTheArea) {
    const Vec2f area{1000, 800};
    const Vec2f big{3000, 600};
    const Vec2f pan = clamp_pan(Vec2f{5000, -5000}, big, area);
    EXPECT_FLOAT_EQ(pan.x, 1000.0f);
    EXPECT_FLOAT_EQ(pan.y, -5000.0f);  // fits vertically: free
}

TEST(ViewRules, ZoomKeepsThePointUnderThePointer) {
    // A 400-wide image centred, the pointer 100 points right of the centre (3/4 across the image); at
    // twice the size that image point is 200 points right of the image centre, so the image moves left.
    const Vec2f pan = zoom_anchor_pan(Vec2f{100, 0}, Vec2f{0, 0}, Vec2f{400, 300}, Vec2f{800, 600});
    EXPECT_FLOAT_EQ(pan.x, -100.0f);
    EXPECT_FLOAT_EQ(pan.y, 0.0f);
    // The minimap's click on the image's right quarter brings it to the centre.
    const Vec2f centred = centre_on(Vec2f{0.75f, 0.5f}, Vec2f{800, 600});
    EXPECT_FLOAT_EQ(centred.x, -200.0f);
    EXPECT_FLOAT_EQ(centred.y, 0.0f);
}

TEST(ViewRules, QuarterTurnsSwapTheSidesAndTurnTheCorners) {
    EXPECT_FLOAT_EQ(turned_size(400, 300, 90).x, 300.0f);
    EXPECT_FLOAT_EQ(turned_size(400, 300, 180).x, 400.0f);
    // The displayed top-left corner shows, turned clockwise, the picture's bottom-left, bottom-right
    // and top-right corners.
    const std::pair<int, Vec2f> cases[] = {{0, {0, 0}}, {90, {0, 1}}, {180, {1, 1}}, {270, {1, 0}}};
    for (auto [rotation, uv] : cases) {
        const Vec2f got = turned_uv(0, 0, rotation);
        EXPECT_EQ(got.x, uv.x) << rotation;
        EXPECT_EQ(got.y, uv.y) << rotation;
    }
}

}  // namespace
}  // namespace qpx::app
