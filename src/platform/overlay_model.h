// The capture overlay's rules, free of any window system: the selection's state machine, the
// toolbar's hit test, and where the dimming, frame, size label and toolbar are drawn. An overlay
// implementation feeds it pointer and key input and draws what it describes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/capture_overlay.h"

namespace qpx::platform {

enum class OverlayPhase : uint8_t {
    Selecting = 0,  // no finished selection; a left press starts a drag; cross cursor
    Selected = 1,   // a selection is finished; the toolbar shows; no new drag; arrow cursor
    Done = 2,       // no selection record; input is ignored; cross cursor
};

// Positions are overlay (picture) pixels; while the pointer is grabbed they can lie outside.
struct SelectionState {
    int32_t width = 0, height = 0;  // the overlay's size
    int32_t start_x = 0, start_y = 0;
    int32_t end_x = 0, end_y = 0;
    bool dragging = false;  // the left button went down in Selecting and is not yet up
    OverlayPhase phase = OverlayPhase::Done;
};

// What the overlay does after one input: redraw, and whether its loop ends, with which action.
struct OverlayStep {
    bool repaint = false;
    std::optional<OverlayAction> end;

    static OverlayStep redraw() { return {true, std::nullopt}; }
    static OverlayStep finish(OverlayAction action) { return {false, action}; }
};

enum class OverlayKey : uint8_t { Enter, Escape, Other };

// A fresh overlay of width x height: Selecting, not dragging, every position 0.
SelectionState begin_selection(int32_t width, int32_t height);
OverlayStep on_left_press(SelectionState& s, int32_t x, int32_t y);
OverlayStep on_pointer_move(SelectionState& s, int32_t x, int32_t y);
OverlayStep on_left_release(SelectionState& s);
// Enter ends with Confirm and Esc with Cancel in every phase, a drag included; other keys do nothing.
OverlayStep on_key(SelectionState& s, OverlayKey key);
// The selection as it stands; the state becomes Done.
OverlaySelection take_selection(SelectionState& s);

// Where a press lands in the Selected phase.
enum class ToolbarHit : uint8_t {
    AboveBar,   // above the toolbar: nothing happens
    BarMargin,  // the bar's top 8 and bottom 8 pixel rows: nothing happens
    Ok,         // the OK button and the 16-pixel gap after it
    Copy,       // the Copy button and the gap after it
    Cancel,     // the Cancel button and the rest of the button row, left and right
};
ToolbarHit toolbar_hit(int32_t width, int32_t height, int32_t x, int32_t y);

// ---- Drawing ----

struct Rect {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// The part of r inside a width x height overlay; all zero when none is.
Rect clip_rect(const Rect& r, int32_t width, int32_t height);

// Black at alpha 80 over the outside of the selection: c * (255 - 80) / 255, rounded.
uint8_t dim_channel(uint8_t c);

// Whether the selection is drawn: Selected, or Selecting while dragging.
bool selection_shown(const SelectionState& s);
// The drawn rectangle: from the smaller corner, each side at least 1 pixel.
Rect selection_rect(const SelectionState& s);
// The dimmed bands around rect (above and below at full width, left and right at its height),
// limited to the overlay; empty bands are left out.
std::vector<Rect> dim_bands(const Rect& rect, int32_t width, int32_t height);

// The frame: 2 pixels wide just outside rect (so no selected pixel is covered), dashed 6 on, 4 off
// along each side from its top or left end. Not limited to the overlay.
inline constexpr Rgb kFrameColour{0, 0, 255};  // blue
std::vector<Rect> frame_dashes(const Rect& rect);

// The size label " {w} x {h} ": white text with an 18-pixel cell whose top-left corner is (x, y).
struct TextPlace {
    std::string text;
    int32_t x = 0, y = 0;
};
inline constexpr int32_t kLabelCellHeight = 18;
std::string size_label_text(const Rect& rect);
// The label of a selection whose text is text_width pixels wide, on a width x height overlay. Its left
// end lies 120 pixels left of the selection's right edge (at its left edge when narrower). It goes 6
// pixels below the selection; when that would reach the toolbar's rows, 6 pixels above it; when
// neither fits, inside it, 6 pixels above its bottom edge. It always lies wholly on the overlay and
// above the toolbar (when the overlay is tall enough for both), moved in as far as needed.
TextPlace size_label(const Rect& rect, int32_t text_width, int32_t width, int32_t height);

// The toolbar along the bottom of the overlay, shown in the Selected phase.
inline constexpr int32_t kCaptionCellHeight = 16;
inline constexpr Rgb kBarColour{53, 53, 53};
inline constexpr Rgb kBarLineColour{85, 85, 85};
struct ToolbarButton {
    OverlayAction action;
    Rect box;  // filled with fill, outlined by its outermost 1-pixel ring in black
    Rgb fill;
    TextPlace caption;  // white, kCaptionCellHeight
};
Rect toolbar_bar(int32_t width, int32_t height);       // kBarColour
Rect toolbar_top_line(int32_t width, int32_t height);  // kBarLineColour, over the bar's top row
std::array<ToolbarButton, 3> toolbar_buttons(int32_t width, int32_t height);

}  // namespace qpx::platform
