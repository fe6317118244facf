// Scene analysis: the figures of small pictures worked out by hand, and the classification rules.
#include "enhance/scene.h"

#include <gtest/gtest.h>

#include <vector>

namespace qpx::app {
namespace {

struct Rgb {
    uint8_t r, g, b;
};

std::vector<uint8_t> rgba(const std::vector<Rgb>& pixels) {
    std::vector<uint8_t> out;
    for (const Rgb& p : pixels) out.insert(out.end(), {p.r, p.g, p.b, 255});
    return out;
}

TEST(SceneFigures, SmallPicturesByHand) {
    struct Case {
        const char* name;
        uint32_t width, height;
        std::vector<uint8_t> pixels;
        SceneFigures expected;
    };
    const Rgb k{0, 0, 0}, grey{100, 100, 100}, white{200, 200, 200}, red{255, 0, 0}, pink{200, 100, 100};
    const Case cases[] = {
        // The saturation is the mean over all samples (here 0.5 each), not their sum over the single
        // interior sample.
        {"3x3 of one saturated colour", 3, 3, rgba(std::vector<Rgb>(9, pink)), {1, 0.5, 0.0}},
        // Columns 0, 100, 200 of grey: the centre's gradient is 200 > 100, so the one interior sample
        // is an edge.
        {"3x3 grey columns", 3, 3, rgba({k, grey, white, k, grey, white, k, grey, white}), {3, 0.0, 1.0}},
        // Black counts with saturation 0: (1 + 0) / 2. No interior sample, so no edge share.
        {"2x1 red and black", 2, 1, rgba({red, k}), {2, 0.5, 0.0}},
        // Gradient exactly 100 is not an edge.
        {"3x3 gradient 100", 3, 3, rgba({k, k, k, k, k, grey, k, k, k}), {2, 0.0, 0.0}},
        // Declared 3x3 but only 4 pixels present: the 4 are sampled, the centre is skipped.
        {"short buffer", 3, 3, rgba({red, k, red, k}), {2, 0.5, 0.0}},
        {"no pixels", 0, 7, {}, {0, 0.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SceneFigures f = measure_scene(c.pixels, c.width, c.height);
        EXPECT_EQ(f.colours, c.expected.colours);
        EXPECT_DOUBLE_EQ(f.sat, c.expected.sat);
        EXPECT_DOUBLE_EQ(f.edge, c.expected.edge);
    }
}

TEST(SceneFigures, LargePicturesAreSampledEveryHundredthPixel) {
    // 1000 x 1000: step 100, samples at x = 0, 100, ..., 900 of every row. Every pixel has saturation
    // 0.33, and the figure is 0.33 (dividing by the 8,982 interior samples would give 0.367).
    const uint32_t side = 1000;
    std::vector<uint8_t> px(size_t{side} * side * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = 100;
        px[i + 1] = 67;
        px[i + 2] = 67;
    }
    // Green 255 in column 101 of every row: the samples at x = 100 of rows 1 to 998 see a gradient of
    // 188 (255 - 67), the samples at x = 200 ... 900 none. Column 101 is never sampled itself.
    for (size_t y = 0; y < side; ++y) px[(y * side + 101) * 4 + 1] = 255;
    const SceneFigures f = measure_scene(px, side, side);
    EXPECT_EQ(f.colours, 1u);
    EXPECT_NEAR(f.sat, 0.33, 1e-12);
    EXPECT_DOUBLE_EQ(f.edge, 998.0 / 8982.0);
    EXPECT_EQ(classify_scene(f), SceneKind::Photo);
}

TEST(SceneKinds, FirstMatchingRuleWins) {
    struct Case {
        SceneFigures f;
        SceneKind kind;
    };
    const Case cases[] = {
        {{1999, 0.34, 0.26}, SceneKind::TextScreenshot},  // rule 1
        {{2000, 0.34, 0.26}, SceneKind::Photo},           // too many colours for rule 1, edge too low for 3
        {{1999, 0.34, 0.25}, SceneKind::Photo},           // edge exactly 0.25 fails rule 1
        {{1999, 0.35, 0.26}, SceneKind::Photo},           // sat exactly 0.35 fails rule 1
        {{3000, 0.40, 0.31}, SceneKind::TextScreenshot},  // rule 3
        {{3000, 0.46, 0.31}, SceneKind::Photo},           // rule 2 before rule 3
        {{3000, 0.40, 0.30}, SceneKind::Photo},           // edge exactly 0.30: rule 4
        {{1500, 0.50, 0.27}, SceneKind::Photo},           // saturated screenshot: rule 2
        {{1, 0.0, 0.0}, SceneKind::Photo},                // all black
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classify_scene(c.f), c.kind) << c.f.colours << " " << c.f.sat << " " << c.f.edge;
    }
}

TEST(SceneKinds, LineCarriesTheFigures) {
    EXPECT_EQ(scene_line({3, 0.5, 0.25}), "[sharpen] 场景检测: 颜色=3, 饱和度=0.50, 高对比=25.0%");
}

}  // namespace
}  // namespace qpx::app
