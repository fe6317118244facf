// The program's widgets on top of the GUI toolkit. Every text goes through drawn_text on its way to
// the toolkit (labels, captions, hints, titles and text measurements alike), so emoji draw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace qpx::app::ui {

inline ImU32 rgb(uint8_t r, uint8_t g, uint8_t b) { return IM_COL32(r, g, b, 255); }

// Text at a size from kFontSizes while the scope lives.
class FontScope {
public:
    explicit FontScope(float size);
    ~FontScope();
    FontScope(const FontScope&) = delete;
    FontScope& operator=(const FontScope&) = delete;
};

// Size of a single-line text in the current font.
ImVec2 text_size(std::string_view text);
ImVec2 text_size(std::string_view text, float font_size);

void label(std::string_view text);
void label(std::string_view text, ImU32 color);
void label_sized(std::string_view text, float font_size, ImU32 color);
void label_weak(std::string_view text, float font_size);
void heading(std::string_view text);

// A button; size 0 means "fit the text". Frameless buttons draw no background, hovered or not.
bool button(std::string_view caption, ImVec2 size = ImVec2(0, 0));
bool button_frameless(std::string_view caption, ImVec2 size = ImVec2(0, 0));
// The size button() takes for a caption in the current font.
ImVec2 button_size(std::string_view caption);

bool selectable(std::string_view caption, bool selected, ImVec2 size = ImVec2(0, 0));
bool checkbox(std::string_view caption, bool* value);

// Vertical space in points.
void space(float points);

// In a horizontal row: a vertical separator between the items before and after it.
void row_separator();

// A turning arc of `radius` points at the cursor (an item of its size), animated by the frame time.
void spinner(float radius, ImU32 color);
// The same arc standing at `turn` of a whole turn (0 to 1) from where the other starts.
void spinner_at(float radius, ImU32 color, float turn);


// Begin of a floating window whose title bar is drawn in the heading style; the body keeps the
// ordinary text size. Pair with ImGui::End() whatever it returns.
bool begin_window(const std::string& title, bool* open, ImGuiWindowFlags flags);

// A window over the whole viewport, in front of every other and dimming them by `dim` (alpha 0 to
// 255), which takes the pointer so that nothing under it is hovered or clicked. Draw into it with the
// window's draw list while it returns true; pair with end_page_cover() whatever it returns.
bool begin_page_cover(const char* id, uint8_t dim);
void end_page_cover();

// Makes the current window or group at least `points` wide from the cursor, taking no height and no
// item spacing (unlike an empty item, which adds the spacing below it).
void reserve_width(float points);

// text shortened in the middle with "…" so that it is at most max_width wide in the current font (cut
// on UTF-8 character boundaries; at least "…" when not even that fits); text itself when it fits.
std::string elide_middle(std::string_view text, float max_width);

// A label of text elided in the middle to max_width (the space left on the line when max_width is 0
// or less); hovering an elided label shows the whole text. Long names and paths never push the
// widgets after them out of their window.
void elided_label(std::string_view text, float max_width = 0.0f);
void elided_label(std::string_view text, float max_width, ImU32 color);

// "<drawn text>###<id>": a caption whose id stays the same when the text (language) changes.
std::string titled(std::string_view text, std::string_view id);

// While the last item is hovered, a tooltip showing text (wrapped at 40 font heights).
void hover_text(std::string_view text);
// The same tooltip now, for callers that decide the hover themselves (a table row).
void tooltip(std::string_view text);

// ---- item probe (tests) ----------------------------------------------------------------------------

// When ImGui::GetIO().UserData points to an ItemProbe, every widget above records its caption (as the
// program wrote it) and screen rectangle, so a test can find and click it; a tooltip records its text.
struct ProbedItem {
    std::string caption;
    ImVec2 min, max;
    bool disabled = false;  // drawn inside ImGui::BeginDisabled: it takes no clicks
};
struct ItemProbe {
    std::vector<ProbedItem> items;
    const ProbedItem* find(std::string_view caption) const;
};

// Records the last item under `caption`, for items drawn without the wrappers above (sliders, click
// areas).
void probe_last_item(std::string_view caption);

}  // namespace qpx::app::ui
