// Scene analysis by sampling.
#include "enhance/scene.h"

#include <algorithm>
#include <bitset>
#include <cstdlib>

#include "qpx/strf.h"

namespace qpx::app {

SceneFigures measure_scene(std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
    SceneFigures f;
    const uint64_t n = uint64_t{width} * height;
    if (n == 0) return f;
    // 1920 x 1080 gives 2,073,600 / 10000 = 207, hence 10,018 samples; under 20,000 pixels the
    // step is 1 and every pixel is read.
    const uint64_t step = std::max<uint64_t>(n / 10000, 1);
    const uint64_t whole_pixels = rgba.size() / 4;
    auto green = [&](uint64_t index) { return int{rgba[index * 4 + 1]}; };

    std::bitset<32768> keys;  // one bit per 15-bit colour key
    uint64_t samples = 0, interior = 0, edges = 0;
    double sat_total = 0.0;
    for (uint64_t i = 0; i < n && i < whole_pixels; i += step) {
        const uint8_t r = rgba[i * 4], g = rgba[i * 4 + 1], b = rgba[i * 4 + 2];
        ++samples;
        // Red lands in bits 10-14, green in 5-9, blue in 0-4: (200, 100, 50) gives 25600 + 384 + 6
        // = 25990.
        keys.set(((r << 7) & 0x7C00) | ((g >> 3) << 5) | (b >> 3));
        const uint8_t hi = std::max({r, g, b}), lo = std::min({r, g, b});
        // Black is skipped to avoid dividing by zero, yet still counts as a sample.
        if (hi > 0) sat_total += double(hi - lo) / hi;

        const uint64_t x = i % width, y = i / width;
        // Written as x + 2 <= width because width - 2 would wrap for a picture one pixel wide.
        const bool inside = x >= 1 && x + 2 <= width && y >= 1 && y + 2 <= height;
        if (!inside || i + width >= whole_pixels) continue;  // the lower neighbour must be in the buffer
        ++interior;
        const int gradient =
            std::abs(green(i - 1) - green(i + 1)) + std::abs(green(i - width) - green(i + width));
        // Exactly 100 is not an edge; differences of 80 across and 30 down make 110 and count.
        if (gradient > 100) ++edges;
    }
    f.colours = static_cast<uint32_t>(keys.count());
    // Divided by the number of samples, so the figure is the mean saturation of the sampled pixels.
    f.sat = samples ? sat_total / double(samples) : 0.0;
    f.edge = interior ? double(edges) / double(interior) : 0.0;
    return f;
}

// Order matters: 1500 colours, edge 0.40 and sat 0.50 fail the first rule on saturation and become
// Photo before the 0.30 edge rule is reached. All-zero figures also end as Photo.
SceneKind classify_scene(const SceneFigures& f) {
    if (f.colours <= 1999 && f.edge > 0.25 && f.sat < 0.35) return SceneKind::TextScreenshot;
    if (f.sat > 0.45) return SceneKind::Photo;
    if (f.edge > 0.30) return SceneKind::TextScreenshot;
    return SceneKind::Photo;
}

std::string scene_line(const SceneFigures& f) {
    return strf("[sharpen] 场景检测: 颜色={}, 饱和度={:.2}, 高对比={:.1}%", f.colours, f.sat, 100.0 * f.edge);
}

}  // namespace qpx::app
