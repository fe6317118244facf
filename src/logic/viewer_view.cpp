// The viewer's view rules.
#include "logic/viewer_view.h"

#include <algorithm>
#include <cmath>

namespace qpx::app {

// Turns sizes, pointer offsets and scroll amounts into zoom, scale and pan values, with no state
// kept between calls. Both zoom steps end in clamp_zoom, and clamp_pan takes its limits from
// max_pan. A pan is the image centre's offset from the area centre. zoom_anchor_pan and centre_on
// return theirs unclamped, so the limits hold only once clamp_pan has run on the result.
double clamp_zoom(double zoom) {
    // Tested first because every comparison with NaN is false: std::max and std::min would hand it
    // through unchanged.
    if (std::isnan(zoom)) return 1.0;
    return std::min(std::max(zoom, kMinZoom), kMaxZoom);
}

double zoom_in(double zoom) {
    return clamp_zoom(zoom * 1.25);
}

double zoom_out(double zoom) {
    return clamp_zoom(zoom * 0.8);
}

double wheel_zoom_factor(float dy) {
    if (dy == 0.0f) return 1.0;
    // dy = -50 gives f = 1.6 and returns 0.625, so equal scrolls up and down cancel out. The cap
    // is reached at 250 points.
    const double f = std::min(1.0 + std::fabs(double{dy}) * 0.012, 4.0);
    return dy < 0.0f ? 1.0 / f : f;
}

Vec2f turned_size(uint32_t width, uint32_t height, int32_t rotation) {
    const auto w = static_cast<float>(width), h = static_cast<float>(height);
    return rotation % 180 == 0 ? Vec2f{w, h} : Vec2f{h, w};
}

float fit_scale(FitMode mode, Vec2f avail, Vec2f image) {
    switch (mode) {
        case FitMode::FitWindow: {
            // fminf gives way to the operand that is a number, as the rule asks of 0 / 0.
            return std::fmin(std::fmin(avail.x / image.x, avail.y / image.y), 1.0f);
        }
        case FitMode::FitWidth:
            return avail.x / image.x;
        case FitMode::Free:
            break;
    }
    return 1.0f;
}

Vec2f max_pan(Vec2f displayed, Vec2f avail) {
    return {std::max(0.0f, displayed.x - avail.x) * 0.5f, std::max(0.0f, displayed.y - avail.y) * 0.5f};
}

Vec2f clamp_pan(Vec2f pan, Vec2f displayed, Vec2f avail) {
    const Vec2f m = max_pan(displayed, avail);
    if (m.x > 0.0f && displayed.x > avail.x) pan.x = std::clamp(pan.x, -m.x, m.x);
    if (m.y > 0.0f && displayed.y > avail.y) pan.y = std::clamp(pan.y, -m.y, m.y);
    return pan;
}

Vec2f zoom_anchor_pan(Vec2f pointer, Vec2f pan, Vec2f before, Vec2f after) {
    // The pointer's place in the image as a fraction, measured from the image's top-left corner.
    const float rx = (pointer.x - (pan.x - before.x * 0.5f)) / std::max(before.x, 1.0f);
    const float ry = (pointer.y - (pan.y - before.y * 0.5f)) / std::max(before.y, 1.0f);
    // With pointer 100, pan 0 and a side growing from 400 to 800, the fraction is 0.75 and the new
    // pan is 100 - 0.25 x 800 = -100.
    return {pointer.x - (rx - 0.5f) * after.x, pointer.y - (ry - 0.5f) * after.y};
}

Vec2f centre_on(Vec2f at, Vec2f displayed) {
    return {(0.5f - at.x) * displayed.x, (0.5f - at.y) * displayed.y};
}

Vec2f turned_uv(float s, float t, int32_t rotation) {
    // % keeps the sign of a negative angle, so 360 is added and the remainder taken again: -90
    // becomes 270.
    switch (((rotation % 360) + 360) % 360) {
        case 90:
            return {t, 1.0f - s};
        case 180:
            return {1.0f - s, 1.0f - t};
        case 270:
            return {1.0f - t, s};
        default:
            return {s, t};
    }
}

}  // namespace qpx::app
