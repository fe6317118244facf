// Drawing pieces of the converter's page and windows: buttons with a look of their own, framed groups
// whose background is drawn behind their content, and items placed at the right end of a row.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <string_view>

#include "ui/fonts.h"

namespace qpx::app::ui {

// Text colours of the page: strong text is white, weak text the style's disabled colour.
inline constexpr ImU32 kStrongText = IM_COL32(255, 255, 255, 255);

struct ButtonLook {
    float font_size = kBaseFontSize;
    ImU32 fill = 0;  // 0: the style's button colours
    ImU32 text = 0;  // 0: the style's text colour
    float rounding = 0.0f;
    ImVec2 min_size{0.0f, 0.0f};
    bool transparent = false;  // no fill; the frame's border is drawn
    float pad_y = -1.0f;       // the caption's vertical padding; below 0: the style's
};

// The size a styled button takes for its caption (at least min_size).
ImVec2 styled_button_size(std::string_view caption, const ButtonLook& look);

// A button in its own look; hovered and pressed it brightens. True when clicked.
bool styled_button(std::string_view caption, const ButtonLook& look);

// An empty gap of exactly `points` down the page (no item spacing added, unlike an empty item).
void gap(float points);

// A group drawn inside a frame: content first (on a layer above), then, once its size is known, the
// background and the outline behind it. The frame spans at least min_width.
class FramedGroup {
public:
    struct Look {
        ImVec2 padding{2.0f, 2.0f};
        ImU32 fill = 0;
        ImU32 stroke = 0;
        float stroke_width = 1.0f;
        float rounding = 0.0f;
        float min_width = 0.0f;
    };
    explicit FramedGroup(const Look& look);
    ~FramedGroup();
    FramedGroup(const FramedGroup&) = delete;
    FramedGroup& operator=(const FramedGroup&) = delete;

    // Screen x of the content's right edge (the frame's right edge less the padding).
    float content_right() const { return start_.x + width_ - look_.padding.x; }
    float content_width() const { return width_ - 2 * look_.padding.x; }
    // Ends the group and draws the frame; returns its rectangle. Called once (the destructor calls it
    // when nobody did).
    ImRect end();

private:
    Look look_;
    ImVec2 start_;
    float width_ = 0.0f;
    ImDrawListSplitter splitter_;
    bool ended_ = false;
    ImRect rect_;
};

// The section frame of the converter page: 2 points of margin, nearly black, the window's border.
FramedGroup::Look section_look(float width);

// A label whose text starts exactly at the screen y `top`, whatever the items before it on the same
// line (the toolkit lowers text that follows framed widgets on a line).
void label_at(std::string_view text, float font_size, ImU32 color, float top);

// A label of font_size on a row whose labels of row_font_size start at row_top, sharing their baseline.
void label_on_baseline(std::string_view text, float font_size, ImU32 color, float row_top,
                       float row_font_size);

// A radio button with the caption drawn as text; true when clicked.
bool radio(std::string_view caption, bool active);

// Moves to the same line and places the next item of width `width` so that it ends at right_x
// (screen), or right after the previous item when there is no room.
void place_at_right(float width, float right_x);

}  // namespace qpx::app::ui
