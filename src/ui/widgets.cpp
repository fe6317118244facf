// Widget wrappers: drawn text, sized fonts and the item probe.
#include "ui/widgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "ui/drawn_text.h"
#include "ui/fonts.h"

namespace qpx::app::ui {
namespace {

// Appends the last item ImGui saw, with its rectangle and disabled state, to the probe. It has to
// run straight after the item is submitted: another item in between would put its own rectangle
// under this caption. With no probe installed it does nothing.
void note(std::string_view caption) {
    // The cast is unchecked, so UserData must hold either null or an ItemProbe.
    if (auto* probe = static_cast<ItemProbe*>(ImGui::GetIO().UserData)) {
        probe->items.push_back({std::string(caption), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                (ImGui::GetItemFlags() & ImGuiItemFlags_Disabled) != 0});
    }
}

}  // namespace

// Searches from the newest record back, so of several items with one caption the last drawn wins.
// The pointer points into `items` and is good only until that vector grows or is cleared; null
// when nothing matches.
const ProbedItem* ItemProbe::find(std::string_view caption) const {
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (it->caption == caption) return &*it;
    }
    return nullptr;
}

// The push and the pop both act on the current window's draw list, so a scope has to end in the
// window where it began, and before any scope opened earlier.
FontScope::FontScope(float size) { ImGui::PushFont(font_of_size(size)); }
FontScope::~FontScope() { ImGui::PopFont(); }

ImVec2 text_size(std::string_view text) {
    // Measures the same converted string that label() draws, so the two agree on the width.
    const std::string d = drawn_text(text);
    return ImGui::CalcTextSize(d.c_str(), d.c_str() + d.size());
}

ImVec2 text_size(std::string_view text, float font_size) {
    // The scope is still alive while the return value is computed, so the measurement uses
    // font_size.
    FontScope f(font_size);
    return text_size(text);
}

void label(std::string_view text) {
    const std::string d = drawn_text(text);
    // Passing the end explicitly draws the text as it is: a percent sign is no format and "##"
    // hides nothing.
    ImGui::TextUnformatted(d.c_str(), d.c_str() + d.size());
    note(text);
}

void label(std::string_view text, ImU32 color) {
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    label(text);
    ImGui::PopStyleColor();
}

void label_sized(std::string_view text, float font_size, ImU32 color) {
    FontScope f(font_size);
    label(text, color);
}

void label_weak(std::string_view text, float font_size) {
    FontScope f(font_size);
    label(text, ImGui::GetColorU32(ImGuiCol_TextDisabled));
}

void heading(std::string_view text) {
    FontScope f(kHeadingFontSize);
    label(text);
}

bool button(std::string_view caption, ImVec2 size) {
    const std::string d = drawn_text(caption);
    // ImGui derives the item's id from this string too, so two buttons with equal captions in one
    // window need different ids pushed around them.
    const bool clicked = ImGui::Button(d.c_str(), size);
    note(caption);
    return clicked;
}

bool button_frameless(std::string_view caption, ImVec2 size) {
    // All three states are made transparent, else the background would appear on hover or press.
    // The count in PopStyleColor must match these pushes.
    ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(0, 0, 0, 0));
    const bool clicked = button(caption, size);
    ImGui::PopStyleColor(3);
    return clicked;
}

ImVec2 button_size(std::string_view caption) {
    const ImVec2 t = text_size(caption);
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    // The same sum ImGui::Button uses for size 0: a 50 x 16 text with padding (4, 3) gives 58 x
    // 22.
    return ImVec2(t.x + pad.x * 2, t.y + pad.y * 2);
}

bool selectable(std::string_view caption, bool selected, ImVec2 size) {
    const std::string d = drawn_text(caption);
    // `selected` only sets the highlight; changing the selection after a click is up to the
    // caller.
    const bool clicked = ImGui::Selectable(d.c_str(), selected, 0, size);
    note(caption);
    return clicked;
}

bool checkbox(std::string_view caption, bool* value) {
    const std::string d = drawn_text(caption);
    const bool changed = ImGui::Checkbox(d.c_str(), value);
    note(caption);
    return changed;
}

void space(float points) { ImGui::Dummy(ImVec2(0.0f, points)); }

void row_separator() {
    // The separator is an item of its own, so one SameLine keeps it on the row and the second
    // keeps the next item there.
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
}

void spinner(float radius, ImU32 color) {
    constexpr double kTurnsPerSecond = 1.0;
    const double turns = ImGui::GetTime() * kTurnsPerSecond;
    // The whole turns are dropped while still in double, so the angle stays smooth however long
    // the program runs: at 12.25 s the arc stands at 0.25.
    spinner_at(radius, color, static_cast<float>(turns - std::floor(turns)));
}

void spinner_at(float radius, ImU32 color, float turn) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float size = radius * 2.0f;
    // Reserving the square moves the cursor, so the position was read first. The arc itself is
    // only drawn and takes no layout space.
    ImGui::Dummy(ImVec2(size, size));
    const ImVec2 centre(pos.x + radius, pos.y + radius);
    constexpr float kTwoPi = 6.2831853f;
    const float start = turn * kTwoPi;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The path runs half the 3-point stroke inside the radius, so the stroke's outer edge meets
    // it: radius 10 puts the path at 8.5 and the stroke from 7 to 10. The arc covers three
    // quarters of a turn.
    dl->PathArcTo(centre, radius - 1.5f, start, start + kTwoPi * 0.75f, 24);
    dl->PathStroke(color, 0, 3.0f);
}

// The font is switched without PushFont/PopFont, whose texture push and pop would land on two
// different windows' draw lists.
bool begin_window(const std::string& title, bool* open, ImGuiWindowFlags flags) {
    ImFont* body_font = ImGui::GetFont();
    ImGui::SetCurrentFont(font_of_size(kHeadingFontSize));
    // Begin draws the title bar itself, so the heading font is needed only during this call; the
    // body font is put back whether or not the window is visible.
    const bool visible = ImGui::Begin(title.c_str(), open, flags);
    ImGui::SetCurrentFont(body_font);
    return visible;
}

bool begin_page_cover(const char* id, uint8_t dim) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    // These three stay pushed until end_page_cover(), which is why it must be called even after a
    // false return.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing;
    if (!ImGui::Begin(id, nullptr, flags)) return false;
    // Repeated on each visible frame, since a window focused in the meantime would otherwise come
    // up over the cover.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    const ImVec2 end(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y);
    // Drawn before the caller's content in the same draw list, so the dimming lies beneath it.
    ImGui::GetWindowDrawList()->AddRectFilled(vp->Pos, end, IM_COL32(0, 0, 0, dim));
    return true;
}

void end_page_cover() {
    // The window ends first because the style variables were pushed outside it; ImGui expects its
    // stacks inside a window to balance.
    ImGui::End();
    ImGui::PopStyleVar(3);
}

// Raises only the recorded extents and leaves the cursor alone, so a smaller value never shrinks
// the window: with the cursor at x 100, 50 points reach to 150, and an extent of 180 stays.
void reserve_width(float points) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float right = window->DC.CursorPos.x + points;
    window->DC.CursorMaxPos.x = std::max(window->DC.CursorMaxPos.x, right);
    window->DC.IdealMaxPos.x = std::max(window->DC.IdealMaxPos.x, right);
}

namespace {

// Byte offsets of the starts of text's code points, and text.size() last.
std::vector<size_t> char_starts(std::string_view text) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx; any other byte starts a character.
        // "a…b" has bytes 1 + 3 + 1, giving 0, 1, 4 and then the end, 5.
        if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    starts.push_back(text.size());
    return starts;
}

}  // namespace

std::string elide_middle(std::string_view text, float max_width) {
    if (text_size(text).x <= max_width) return std::string(text);
    static constexpr std::string_view kEllipsis = "…";
    const std::vector<size_t> starts = char_starts(text);
    const size_t chars = starts.size() - 1;
    // The longest total kept, head and tail taking turns: found by bisection on the kept count.
    const auto candidate = [&](size_t keep) {
        // The head gets the odd character: keep 5 leaves 3 in front and 2 behind. With tail 0 the
        // index is `chars`, whose entry is text.size(), so the tail is empty.
        const size_t head = (keep + 1) / 2, tail = keep / 2;
        return std::string(text.substr(0, starts[head])) + std::string(kEllipsis) +
               std::string(text.substr(starts[chars - tail]));
    };
    size_t lo = 0, hi = chars;  // candidate(lo) fits or lo == 0; candidate(hi) does not
    // With 10 characters of which 6 fit, mid goes 5 (fits), 7 (too wide), 6 (fits), and the loop
    // ends with lo 6 and hi 7. A single character skips the loop and leaves just the ellipsis.
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        if (text_size(candidate(mid)).x <= max_width) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return candidate(lo);
}

void elided_label(std::string_view text, float max_width) {
    elided_label(text, max_width, ImGui::GetColorU32(ImGuiCol_Text));
}

void elided_label(std::string_view text, float max_width, ImU32 color) {
    const float width = max_width > 0.0f ? max_width : ImGui::GetContentRegionAvail().x;
    const std::string shown = elide_middle(text, width);
    const std::string d = drawn_text(shown);
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    ImGui::TextUnformatted(d.c_str(), d.c_str() + d.size());
    ImGui::PopStyleColor();
    // The probe gets the full text, so a test finds the label however much of it was cut.
    note(text);
    if (shown.size() != text.size()) hover_text(text);
}

void hover_text(std::string_view text) {
    // Asks about the last item, so it must directly follow the widget it explains.
    if (ImGui::IsItemHovered()) tooltip(text);
}

void tooltip(std::string_view text) {
    const std::string whole = drawn_text(text);
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 40.0f);
    ImGui::TextUnformatted(whole.c_str(), whole.c_str() + whole.size());
    // Recorded before EndTooltip, while the tooltip's text is still the last item.
    note(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void probe_last_item(std::string_view caption) { note(caption); }

std::string titled(std::string_view text, std::string_view id) {
    return drawn_text(text) + "###" + std::string(id);
}

}  // namespace qpx::app::ui
