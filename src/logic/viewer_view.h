// The viewer's view rules: fit modes, zoom bounds and steps, the wheel's zoom around the pointer, pan
// limits, rotation and the minimap's click. Pure functions of sizes in points; the page applies them.
#pragma once

#include <cstdint>

namespace qpx::app {

// How the image is sized in the image area.
enum class FitMode : uint8_t {
    FitWindow = 0,  // the whole image fits, never enlarged
    FitWidth = 1,   // the area's width (may enlarge)
    Free = 2,       // the pixel size times zoom
};

struct Vec2f {
    float x = 0.0f;
    float y = 0.0f;
};

inline constexpr double kMinZoom = 0.05;
inline constexpr double kMaxZoom = 50.0;

// zoom held within kMinZoom to kMaxZoom; a value that is not a number becomes 1.
double clamp_zoom(double zoom);
// One step of the zoom keys and buttons: × 1.25 in, × 0.8 out, within the bounds.
double zoom_in(double zoom);
double zoom_out(double zoom);
// The wheel's factor for the vertical scroll amount of a frame in points (positive: up, zooming in):
// 1 + 0.012 × |dy|, at most 4, inverted for a negative amount; 1 for 0.
double wheel_zoom_factor(float dy);

// The image's sides as shown: a quarter turn swaps them.
Vec2f turned_size(uint32_t width, uint32_t height, int32_t rotation);

// The fit scale of an image of `image` points in an area of `avail` points: FitWindow min(ax / w, ay / h,
// 1) (a quotient that is not a number gives way to the other), FitWidth ax / w, Free 1.
float fit_scale(FitMode mode, Vec2f avail, Vec2f image);

// How far the image centre may move from the area centre on each axis: half of what exceeds the area.
Vec2f max_pan(Vec2f displayed, Vec2f avail);

// pan clamped to ±max_pan on the axes where the image exceeds the area; free where it fits.
Vec2f clamp_pan(Vec2f pan, Vec2f displayed, Vec2f avail);

// The pan that keeps the image point under the pointer in place when the displayed size goes from
// `before` to `after`; `pointer` is the pointer's offset from the area centre.
Vec2f zoom_anchor_pan(Vec2f pointer, Vec2f pan, Vec2f before, Vec2f after);

// The pan that brings the image point at fraction `at` (0 to 1 on each axis, of the displayed image) to
// the area centre: the minimap's click.
Vec2f centre_on(Vec2f at, Vec2f displayed);

// The texture coordinate of the point at fraction (s, t) of the displayed (turned) image.
Vec2f turned_uv(float s, float t, int32_t rotation);

}  // namespace qpx::app
