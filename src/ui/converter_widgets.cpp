// Drawing pieces of the converter's page and windows.
#include "ui/converter_widgets.h"

#include <algorithm>

#include "ui/drawn_text.h"
#include "ui/widgets.h"

namespace qpx::app::ui {
namespace {

// Holds the measuring and placing that the converter's widgets share. A styled button is sized and
// painted with the same font and padding, so callers can lay out rows from styled_button_size
// before drawing. A FramedGroup splits the window's draw list when built and merges it in end(),
// so its frame can be sized by content that is already drawn. The label helpers work in screen
// coordinates and undo or add vertical offsets, so that texts of different sizes line up.
ImU32 brighter(ImU32 c, int add) {
    // Each channel is capped by itself, so that 240 + 25 stays at 255 and does not spill into the
    // next channel. Alpha is kept as it was.
    const auto ch = [&](int shift) { return std::min(255, static_cast<int>((c >> shift) & 0xFF) + add); };
    return IM_COL32(ch(IM_COL32_R_SHIFT), ch(IM_COL32_G_SHIFT), ch(IM_COL32_B_SHIFT),
                    (c >> IM_COL32_A_SHIFT) & 0xFF);
}

}  // namespace

namespace {

ImVec2 padding_of(const ButtonLook& look) {
    const ImVec2 style = ImGui::GetStyle().FramePadding;
    // 0 is a real padding here; only a negative pad_y falls back to the style. The horizontal
    // padding is the style's in both cases.
    return ImVec2(style.x, look.pad_y >= 0.0f ? look.pad_y : style.y);
}

}  // namespace

ImVec2 styled_button_size(std::string_view caption, const ButtonLook& look) {
    FontScope f(look.font_size);
    const ImVec2 text = text_size(caption);
    const ImVec2 pad = padding_of(look);
    // With a padding of 8 and a least width of 120, a text 40 wide gives 120 and one 110 wide
    // gives 126.
    return ImVec2(std::max(text.x + 2 * pad.x, look.min_size.x),
                  std::max(text.y + 2 * pad.y, look.min_size.y));
}

bool styled_button(std::string_view caption, const ButtonLook& look) {
    const ImVec2 size = styled_button_size(caption, look);
    FontScope f(look.font_size);
    // Counts the colours pushed, so that the pop at the end matches: 0 for a plain look, 4 for one
    // with both a fill and a text colour.
    int colors = 0;
    // Tested before fill, so a transparent look ignores its fill.
    if (look.transparent) {
        ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(255, 255, 255, 24));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(255, 255, 255, 48));
        colors += 3;
    } else if (look.fill != 0) {
        ImGui::PushStyleColor(ImGuiCol_Button, look.fill);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, brighter(look.fill, 25));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, brighter(look.fill, 50));
        colors += 3;
    }
    if (look.text != 0) {
        ImGui::PushStyleColor(ImGuiCol_Text, look.text);
        ++colors;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, look.rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, look.transparent ? 1.0f : 0.0f);
    // The caption is painted here rather than passed as the toolkit's label, so that a user's text
    // (a preset name) with "##" in it shows whole; the id comes from the caption under the id stack.
    const std::string drawn = drawn_text(caption);
    // The leading "##" hides the label from view while the text still makes the id. Equal captions
    // in one window need an id scope of their own.
    const bool clicked = ImGui::Button(("##" + drawn).c_str(), size);
    const ImVec2 text = ImGui::CalcTextSize(drawn.c_str(), drawn.c_str() + drawn.size());
    const ImRect bb(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    const ImVec2 pad = padding_of(look);
    // Centred within the padding but clipped only at the button's edge. This adds no item, so the
    // button is still the last item for the calls after it.
    ImGui::RenderTextClippedEx(ImGui::GetWindowDrawList(), ImVec2(bb.Min.x + pad.x, bb.Min.y + pad.y),
                               ImVec2(bb.Max.x - pad.x, bb.Max.y - pad.y), drawn.c_str(),
                               drawn.c_str() + drawn.size(), &text, ImVec2(0.5f, 0.5f), &bb);
    probe_last_item(caption);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(colors);
    return clicked;
}

void gap(float points) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points);
}

FramedGroup::FramedGroup(const Look& look) : look_(look) {
    start_ = ImGui::GetCursorScreenPos();
    // At least both paddings, so content_width never falls below 0: a min_width of 0 with a
    // padding of 6 gives 12.
    width_ = std::max(look.min_width, 2 * look.padding.x);
    // Content goes to channel 1 and the frame later to channel 0, which the merge puts underneath.
    // A child window begun inside the group must be ended before end(), which has to find the same
    // draw list.
    splitter_.Split(ImGui::GetWindowDrawList(), 2);
    splitter_.SetCurrentChannel(ImGui::GetWindowDrawList(), 1);
    ImGui::SetCursorScreenPos(ImVec2(start_.x + look.padding.x, start_.y + look.padding.y));
    ImGui::BeginGroup();
}

FramedGroup::~FramedGroup() {
    end();
}

ImRect FramedGroup::end() {
    // Makes the destructor's call harmless after an explicit end().
    if (ended_) return rect_;
    ended_ = true;
    ImGui::EndGroup();
    const ImVec2 content_max = ImGui::GetItemRectMax();
    // Content that is too wide stretches the frame: from 10 with a width of 200 and a padding of
    // 6, content ending at 230 moves the right edge from 210 to 236.
    const ImVec2 max(std::max(start_.x + width_, content_max.x + look_.padding.x),
                     content_max.y + look_.padding.y);
    rect_ = ImRect(start_, max);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    splitter_.SetCurrentChannel(dl, 0);
    if (look_.fill != 0) dl->AddRectFilled(rect_.Min, rect_.Max, look_.fill, look_.rounding);
    if (look_.stroke != 0 && look_.stroke_width > 0.0f) {
        dl->AddRect(rect_.Min, rect_.Max, look_.stroke, look_.rounding, 0, look_.stroke_width);
    }
    splitter_.Merge(dl);
    // The frame, not just its content, is the item that the layout continues after.
    ImGui::SetCursorScreenPos(start_);
    ImGui::Dummy(rect_.GetSize());
    return rect_;
}

FramedGroup::Look section_look(float width) {
    FramedGroup::Look look;
    look.padding = ImVec2(2.0f, 2.0f);
    look.fill = IM_COL32(0, 0, 0, 250);
    look.stroke = ImGui::GetColorU32(ImGuiCol_Border);
    look.stroke_width = 1.0f;
    look.rounding = ImGui::GetStyle().FrameRounding;
    look.min_width = width;
    return look;
}

void label_at(std::string_view text, float font_size, ImU32 color, float top) {
    // The toolkit adds this offset to a text's y, so it is taken off first: for a top of 100 and
    // an offset of 4 the cursor goes to 96 and the text lands at 100.
    const float lowered = ImGui::GetCurrentWindow()->DC.CurrLineTextBaseOffset;
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top - lowered));
    label_sized(text, font_size, color);
}

void label_on_baseline(std::string_view text, float font_size, ImU32 color, float row_top,
                       float row_font_size) {
    const float offset = font_of_size(row_font_size)->Ascent - font_of_size(font_size)->Ascent;
    // Ascents of 15 for the row and 13 for the label move it down by 2. A label larger than the
    // row's is not raised; it starts at row_top.
    label_at(text, font_size, color, row_top + std::max(0.0f, offset));
}

bool radio(std::string_view caption, bool active) {
    const std::string d = drawn_text(caption);
    const bool clicked = ImGui::RadioButton(d.c_str(), active);
    probe_last_item(caption);
    return clicked;
}

void place_at_right(float width, float right_x) {
    ImGui::SameLine();
    const float x = ImGui::GetCursorScreenPos().x;
    // For a right_x of 500 and a width of 120 the item starts at 380, unless the previous one
    // already reaches past that.
    if (right_x - width > x)
        ImGui::SetCursorScreenPos(ImVec2(right_x - width, ImGui::GetCursorScreenPos().y));
}

}  // namespace qpx::app::ui
