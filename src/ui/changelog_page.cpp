// The Changelog tab's content: each card is a group of labels inside a frame of the style's border
// stroke with an inner margin of 6 points, as wide as its content (a separator spans the whole inner
// width, so only the cards without one stay narrower than the page).
#include "ui/changelog_page.h"

#include <imgui.h>

#include "logic/changelog.h"
#include "ui/widgets.h"

namespace qpx::app {
namespace {

constexpr float kInnerMargin = 6.0f;
constexpr float kHeadingSize = 16.0f;
constexpr float kSeparatorHeight = 6.0f;  // the line in its middle

// A horizontal line across `width` in the middle of a 6-point item.
void separator(float width) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, kSeparatorHeight));
    const float y = at.y + kSeparatorHeight * 0.5f;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, y), ImVec2(at.x + width, y),
                                        ImGui::GetColorU32(ImGuiCol_Separator));
}

// The card's items, top to bottom, wrapping at `inner_width`.
void changelog_entry(const ChangelogCard& card, float inner_width) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner_width);
    {
        ui::FontScope heading(kHeadingSize);
        ui::label(card.heading);
    }
    for (const ChangelogItem& item : card.items) {
        switch (item.kind) {
            case ChangelogItemKind::Separator:
                separator(inner_width);
                break;
            case ChangelogItemKind::Colored:
                ui::label(item.text, ui::rgb(item.color.r, item.color.g, item.color.b));
                break;
            case ChangelogItemKind::Plain:
            case ChangelogItemKind::Empty:
                ui::label(item.text);
                break;
            case ChangelogItemKind::Space:
                ui::space(kChangelogSpacePoints);
                break;
        }
    }
    ImGui::PopTextWrapPos();
}

// One card in its frame; leaves the cursor below the frame.
void card_frame(const ChangelogCard& card) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 top_left = ImGui::GetCursorScreenPos();
    const float inner_width = ImGui::GetContentRegionAvail().x - 2 * kInnerMargin;

    ImGui::SetCursorScreenPos(ImVec2(top_left.x + kInnerMargin, top_left.y + kInnerMargin));
    ImGui::BeginGroup();
    changelog_entry(card, inner_width);
    ImGui::EndGroup();
    const ImVec2 content_max = ImGui::GetItemRectMax();
    const ImVec2 bottom_right(content_max.x + kInnerMargin, content_max.y + kInnerMargin);
    ImGui::GetWindowDrawList()->AddRect(top_left, bottom_right, ImGui::GetColorU32(ImGuiCol_Border),
                                        style.ChildRounding, 0, style.ChildBorderSize);

    // The frame itself is the layout item, so the next item follows it at the usual spacing.
    ImGui::SetCursorScreenPos(top_left);
    ImGui::Dummy(ImVec2(bottom_right.x - top_left.x, bottom_right.y - top_left.y));
}

}  // namespace

void show_changelog() {
    for (const ChangelogCard& card : changelog_cards()) {
        card_frame(card);
        if (card.space_after > 0.0f) ui::space(card.space_after);
    }
}

}  // namespace qpx::app
