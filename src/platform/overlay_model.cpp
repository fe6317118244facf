// The capture overlay's state machine, toolbar hit test and drawing geometry.
#include "platform/overlay_model.h"

#include <algorithm>
#include <cstdlib>

#include "qpx/strf.h"

namespace qpx::platform {
namespace {

// Toolbar layout, in pixels from the overlay's bottom edge and from the toolbar's left end.
constexpr int32_t kBarHeight = 48;
constexpr int32_t kButtonTop = 40;     // the button row spans H - 40 .. H - 8
constexpr int32_t kButtonBottom = 8;
constexpr int32_t kButtonWidth = 100;
constexpr int32_t kButtonStep = 116;   // a button and the gap after it
// 3 * 100 + 2 * 16 = 332.
constexpr int32_t kToolbarWidth = 332; // three buttons and two gaps
constexpr int32_t kCaptionTop = 32;

constexpr int32_t kDashOn = 6, kDashPeriod = 10, kFrameWidth = 2;
// The size label: its distance from the selection's edge, and how far left of the right edge it starts.
constexpr int32_t kLabelGap = 6, kLabelReach = 120;

// Negative on an overlay narrower than the toolbar: width 301 gives -31 / 2 = -15, so the row is
// cut off at both ends.
int32_t toolbar_left(int32_t width) { return (width - kToolbarWidth) / 2; }  // truncates toward zero

// Distance between two coordinates, taken in 64 bits because two far-apart int32 values can differ
// by more than an int32 holds; such a distance is capped.
int32_t span(int32_t a, int32_t b) {
    const int64_t d = std::llabs(int64_t(b) - a);
    return static_cast<int32_t>(std::min<int64_t>(d, INT32_MAX));
}

// Covers from up to but not including to, and shortens the last dash to end there: 0 to 23 gives
// dashes at 0, 10 and 20 with lengths 6, 6 and 3. The 64-bit position keeps the last step from
// overflowing.
void add_dashes(std::vector<Rect>& out, bool horizontal, int32_t fixed, int32_t from, int32_t to) {
    for (int64_t p = from; p < to; p += kDashPeriod) {
        const int32_t len = static_cast<int32_t>(std::min<int64_t>(kDashOn, to - p));
        out.push_back(horizontal ? Rect{int32_t(p), fixed, len, kFrameWidth}
                                 : Rect{fixed, int32_t(p), kFrameWidth, len});
    }
}

}  // namespace

SelectionState begin_selection(int32_t width, int32_t height) {
    SelectionState s;
    s.width = width;
    s.height = height;
    // A default state is Done, which ignores pointer moves and releases, so the phase must be set
    // before input is fed in.
    s.phase = OverlayPhase::Selecting;
    return s;
}

OverlayStep on_left_press(SelectionState& s, int32_t x, int32_t y) {
    switch (s.phase) {
        case OverlayPhase::Selecting:
            // Both corners go to the press point, so a release without a move finds them equal and
            // selects nothing.
            s.start_x = s.end_x = x;
            s.start_y = s.end_y = y;
            s.dragging = true;
            return OverlayStep::redraw();
        case OverlayPhase::Selected:
            switch (toolbar_hit(s.width, s.height, x, y)) {
                case ToolbarHit::AboveBar: return OverlayStep::redraw();
                case ToolbarHit::BarMargin: return {};
                case ToolbarHit::Ok: return OverlayStep::finish(OverlayAction::Confirm);
                case ToolbarHit::Copy: return OverlayStep::finish(OverlayAction::Copy);
                case ToolbarHit::Cancel: return OverlayStep::finish(OverlayAction::Cancel);
            }
            return {};
        case OverlayPhase::Done: return OverlayStep::redraw();
    }
    return {};
}

OverlayStep on_pointer_move(SelectionState& s, int32_t x, int32_t y) {
    // Selected needs no test of its own: the release that enters it has already cleared dragging,
    // so later moves cannot change a finished selection.
    if (!s.dragging || s.phase == OverlayPhase::Done) return {};
    s.end_x = x;
    s.end_y = y;
    return OverlayStep::redraw();
}

OverlayStep on_left_release(SelectionState& s) {
    if (s.phase == OverlayPhase::Done) return {};
    const bool was_dragging = s.dragging;
    s.dragging = false;
    // Both axes must differ. A drag from (10, 10) to (50, 10) has no height, so the phase stays
    // Selecting and the next press starts a new drag.
    if (s.phase == OverlayPhase::Selecting && s.start_x != s.end_x && s.start_y != s.end_y) {
        s.phase = OverlayPhase::Selected;
        return OverlayStep::redraw();
    }
    // A drag that selected nothing leaves the picture as it was before the drag.
    return {was_dragging, std::nullopt};
}

OverlayStep on_key(SelectionState&, OverlayKey key) {
    switch (key) {
        case OverlayKey::Enter: return OverlayStep::finish(OverlayAction::Confirm);
        case OverlayKey::Escape: return OverlayStep::finish(OverlayAction::Cancel);
        case OverlayKey::Other: return {};
    }
    return {};
}

// The corners are returned in drag order, not sorted: a drag up and to the left has its end
// smaller than its start.
OverlaySelection take_selection(SelectionState& s) {
    s.phase = OverlayPhase::Done;
    s.dragging = false;
    return {s.start_x, s.start_y, s.end_x, s.end_y};
}

// The row is settled before the column. At height 600, y below 552 is above the bar, 560 to 591 is
// the button row, and the bar's other rows are margin. At width 800 the toolbar starts at 234, so
// x from 234 to 349 is Ok, 350 to 465 is Copy, and everything else, left of 234 included, is
// Cancel.
ToolbarHit toolbar_hit(int32_t width, int32_t height, int32_t x, int32_t y) {
    if (y < height - kBarHeight) return ToolbarHit::AboveBar;
    if (y < height - kButtonTop || y >= height - kButtonBottom) return ToolbarHit::BarMargin;
    const int64_t d = int64_t(x) - toolbar_left(width);
    if (d >= 0 && d < kButtonStep) return ToolbarHit::Ok;
    if (d >= kButtonStep && d < 2 * kButtonStep) return ToolbarHit::Copy;
    return ToolbarHit::Cancel;
}

// Adding 127 before the division rounds to nearest: 100 gives (17500 + 127) / 255 = 69, where
// plain truncation would give 68.
uint8_t dim_channel(uint8_t c) { return static_cast<uint8_t>((unsigned(c) * (255 - 80) + 127) / 255); }

bool selection_shown(const SelectionState& s) {
    return s.phase == OverlayPhase::Selected || (s.phase == OverlayPhase::Selecting && s.dragging);
}

Rect selection_rect(const SelectionState& s) {
    // The larger coordinate is exclusive: 10 to 50 is 40 wide. The minimum of 1 keeps a drag that
    // has not moved yet visible as one pixel.
    return {std::min(s.start_x, s.end_x), std::min(s.start_y, s.end_y), std::max(span(s.start_x, s.end_x), 1),
            std::max(span(s.start_y, s.end_y), 1)};
}

// The far edges are summed in 64 bits so they cannot overflow. x -5 with width 20 becomes x 0 with
// width 15.
Rect clip_rect(const Rect& r, int32_t width, int32_t height) {
    const int64_t x0 = std::max<int64_t>(r.x, 0), y0 = std::max<int64_t>(r.y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(r.x) + r.width, width);
    const int64_t y1 = std::min<int64_t>(int64_t(r.y) + r.height, height);
    if (x1 <= x0 || y1 <= y0) return {};
    return {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

// The bands do not overlap, so no pixel is dimmed twice. For a 40 x 20 rectangle at (20, 30) on
// 100 x 100, they are rows 0 to 29, rows 50 to 99, and in the rows between, columns 0 to 19 and 60
// to 99.
std::vector<Rect> dim_bands(const Rect& r, int32_t width, int32_t height) {
    const int64_t right = int64_t(r.x) + r.width, bottom = int64_t(r.y) + r.height;
    std::vector<Rect> bands;
    const auto add = [&](int64_t x, int64_t y, int64_t w, int64_t h) {
        const Rect c = clip_rect({int32_t(x), int32_t(y), int32_t(std::min<int64_t>(w, INT32_MAX)),
                             int32_t(std::min<int64_t>(h, INT32_MAX))},
                            width, height);
        // An empty clip result is all zero, so testing the width alone is enough.
        if (c.width > 0) bands.push_back(c);
    };
    if (r.y > 0) add(0, 0, width, r.y);
    if (height - bottom > 0) add(0, bottom, width, height - bottom);
    if (r.x > 0) add(0, r.y, r.x, r.height);
    if (width - right > 0) add(right, r.y, width - right, r.height);
    return bands;
}

// The horizontal sides run 2 pixels past the rectangle at both ends and so own the corners; the
// vertical ones span just its height, so no two sides overlap. For x 10 and width 30 the top side
// runs from 8 to 42, its last dash 4 long.
std::vector<Rect> frame_dashes(const Rect& r) {
    const int32_t left = r.x - kFrameWidth, top = r.y - kFrameWidth;
    const int32_t right = r.x + r.width, bottom = r.y + r.height;
    std::vector<Rect> out;
    add_dashes(out, true, top, left, right + kFrameWidth);
    add_dashes(out, true, bottom, left, right + kFrameWidth);
    add_dashes(out, false, left, r.y, bottom);
    add_dashes(out, false, right, r.y, bottom);
    return out;
}

std::string size_label_text(const Rect& r) { return strf(" {} x {} ", r.width, r.height); }

TextPlace size_label(const Rect& r, int32_t text_width, int32_t width, int32_t height) {
    // 64-bit: a selection may reach far beyond the overlay while the pointer is grabbed.
    const int64_t lowest = std::max<int64_t>(0, int64_t(height) - kBarHeight - kLabelCellHeight);
    const int64_t rightmost = std::max<int64_t>(0, int64_t(width) - text_width);
    const int64_t top = r.y, bottom = int64_t(r.y) + r.height;
    // At height 600 lowest is 534. A selection over rows 100 to 300 gets its label at 306; one
    // ending at 540 cannot have it below and gets 100 - 24 = 76; one from 0 to 600 falls back to
    // 576, which the final clamp moves to 534.
    const auto fits = [&](int64_t y) { return y >= 0 && y <= lowest; };
    int64_t y = bottom - kLabelGap - kLabelCellHeight;  // inside, when neither below nor above fits
    if (fits(bottom + kLabelGap)) {
        y = bottom + kLabelGap;
    } else if (fits(top - kLabelGap - kLabelCellHeight)) {
        y = top - kLabelGap - kLabelCellHeight;
    }
    // A selection at x 50 that is 200 wide starts its label at 130; one 80 wide starts it at 50,
    // its own left edge.
    const int64_t x = int64_t(r.x) + r.width - std::min(r.width, kLabelReach);
    // std::clamp needs its lower bound not above its upper one; the max with 0 in lowest and
    // rightmost ensures that on a tiny overlay.
    return {size_label_text(r), int32_t(std::clamp<int64_t>(x, 0, rightmost)),
            int32_t(std::clamp<int64_t>(y, 0, lowest))};
}

Rect toolbar_bar(int32_t width, int32_t height) { return {0, height - kBarHeight, width, kBarHeight}; }

Rect toolbar_top_line(int32_t width, int32_t height) { return {0, height - kBarHeight, width, 1}; }

// The boxes use the same left end, step and rows as toolbar_hit, and their order must match its
// Ok, Copy, Cancel order. The caption offsets are plain numbers from the toolbar's left end (146
// is 116 + 30), so a changed kButtonStep means changing them too.
std::array<ToolbarButton, 3> toolbar_buttons(int32_t width, int32_t height) {
    const int32_t left = toolbar_left(width), top = height - kButtonTop, caption_y = height - kCaptionTop;
    const int32_t box_height = kButtonTop - kButtonBottom;
    return {{
        {OverlayAction::Confirm,
         {left, top, kButtonWidth, box_height},
         {63, 124, 77},
         {"  确定  ", left + 20, caption_y}},
        {OverlayAction::Copy,
         {left + kButtonStep, top, kButtonWidth, box_height},
         {128, 96, 64},
         {" 复制 ", left + 146, caption_y}},
        {OverlayAction::Cancel,
         {left + 2 * kButtonStep, top, kButtonWidth, box_height},
         {64, 64, 128},
         {"  取消  ", left + 252, caption_y}},
    }};
}

}  // namespace qpx::platform
