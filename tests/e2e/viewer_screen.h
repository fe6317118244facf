// The viewer's picture on the screen: where headless frames paint it and how closely a grab of the
// real window shows it there.
#pragma once

#include <functional>

#include "headless.h"
#include "logic/viewer_state.h"
#include "test_images.h"
#include "x11_harness.h"

namespace qpx::test {

// The program's window at start, which the headless frames imitate.
inline const ImVec2 kWindowSize(1200, 800);

// Runs headless frames of `body` until the viewer has nothing more on its way (or shows an error
// waiting for its dialog), then one more, with a generous deadline.
void settle_viewer_frames(HeadlessGui& gui, const app::ViewerState& viewer,
                          const std::function<void()>& body);

// Where the last headless frame painted the picture the viewer shows (enhanced, full resolution or
// preview, in that order): the quads of its tiles together, or an empty rectangle.
ScreenRect shown_picture(const app::ViewerState& viewer);

// The mean difference per channel between the screen inside `rect` and the picture scaled to it,
// sampled on a 23 x 23 grid away from the edges; 255 when the rectangle is empty or leaves the screen.
double mean_difference(const RgbImage& screen, const ScreenRect& rect, const TestImage& picture);

}  // namespace qpx::test
