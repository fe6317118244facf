// The viewer's picture on the screen.
#include "viewer_screen.h"

#include <cstdlib>

namespace qpx::test {

// Scores how well the real window shows the picture that headless frames painted. The frames run
// until the viewer is still, the tiles of the texture in view give a rectangle, and samples of the
// screen inside it are averaged into one number. The frames must settle first, because the
// rectangle is taken from what has been drawn.
ScreenRect shown_picture(const app::ViewerState& v) {
    const app::PictureTexture* texture = v.enhanced_texture.whole() ? &v.enhanced_texture
                                         : v.full_image && v.full_image->texture.whole()
                                             ? &v.full_image->texture
                                         : v.preview ? &v.preview->texture
                                                     : nullptr;
    if (!texture) return {};
    const std::vector<ScreenRect> rects = drawn_with_tiles(texture->tiles);
    return rects.empty() ? ScreenRect{} : rects.front();
}

void settle_viewer_frames(HeadlessGui& gui, const app::ViewerState& viewer,
                          const std::function<void()>& body) {
    // One frame runs before the condition is first read, so that it judges state the body has
    // already updated.
    gui.frame(body);
    gui.frames_until([&] { return !app::viewer_needs_redraw(viewer) || viewer.pending_error; }, body);
    gui.frame(body);
}

double mean_difference(const RgbImage& screen, const ScreenRect& rect, const TestImage& picture) {
    if (rect.width() < 1 || rect.height() < 1) return 255;
    constexpr int kGrid = 24;
    double sum = 0;
    int n = 0;
    for (int gy = 1; gy < kGrid; ++gy) {
        for (int gx = 1; gx < kGrid; ++gx) {
            // In a rectangle 640 wide at x = 100, gx = 1 samples screen column int(100 + 26.67) =
            // 126 and column 6 of a picture 160 wide.
            const float fx = gx / float(kGrid), fy = gy / float(kGrid);
            const int sx = int(rect.min.x + fx * rect.width()), sy = int(rect.min.y + fy * rect.height());
            if (sx < 0 || sy < 0 || sx >= screen.width || sy >= screen.height) return 255;
            const uint8_t* s = screen.at(sx, sy);
            const size_t px = size_t(fx * picture.width), py = size_t(fy * picture.height);
            const uint8_t* p = &picture.pixels[(py * picture.width + px) * 3];
            for (int c = 0; c < 3; ++c) sum += std::abs(int(s[c]) - int(p[c]));
            n += 3;
        }
    }
    return sum / n;
}

}  // namespace qpx::test
