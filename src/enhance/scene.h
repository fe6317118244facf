// Scene analysis: sorting a picture into text/screenshot or photo from a sample of its colours, its
// saturation and its strong edges, which picks the sharpening filter.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qpx::app {

enum class SceneKind : uint8_t {
    TextScreenshot = 0,  // few colours with many strong edges: text, screenshots, drawings
    Photo = 1,           // every other picture
    Unknown = 2,         // no pixels, or not analysed yet
};

// What the sample measured.
struct SceneFigures {
    uint32_t colours = 0;  // distinct 15-bit colour keys (top five bits of R, G and B)
    double sat = 0.0;      // mean saturation (max - min) / max over every sample, black counting 0
    double edge = 0.0;     // share of interior samples whose green gradient exceeds 100
};

// Samples about 10,000 pixels (all of them below 20,000) of the RGBA picture: raster indices 0, step,
// 2 step, ... with step = width x height / 10000 (at least 1). A sample whose bytes lie beyond `rgba`
// is skipped; the edge test needs all four neighbours inside the picture and the buffer.
SceneFigures measure_scene(std::span<const uint8_t> rgba, uint32_t width, uint32_t height);

// The first matching rule wins: colours <= 1999, edge > 0.25 and sat < 0.35 give TextScreenshot;
// sat > 0.45 gives Photo; edge > 0.30 gives TextScreenshot; anything else is a Photo.
SceneKind classify_scene(const SceneFigures& figures);

// The diagnostic line "[sharpen] 场景检测: 颜色={}, 饱和度={:.2}, 高对比={:.1}%".
std::string scene_line(const SceneFigures& figures);

}  // namespace qpx::app
