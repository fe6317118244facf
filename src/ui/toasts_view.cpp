// Toast cards: each its own small window in front of the floating windows.
#include "ui/toasts_view.h"

#include <imgui_internal.h>

#include <algorithm>

#include "qpx/strf.h"
#include "ui/widgets.h"

namespace qpx::app {

void show_toast_card(const Toast& toast, const char* icon, ImU32 text_color) {
    app::ui::reserve_width(toast.width);  // at least `width` wide, no height of its own
    // One row: the icon and the message centred on the row's middle.
    const float icon_h = app::ui::text_size(icon, 16.0f).y;
    const float text_h = app::ui::text_size(toast.message, 13.0f).y;
    const float row_h = std::max(icon_h, text_h);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    window->DC.CurrLineTextBaseOffset = (row_h - icon_h) * 0.5f;
    app::ui::label_sized(icon, 16.0f, text_color);
    ImGui::SameLine();
    window->DC.CurrLineTextBaseOffset = (row_h - text_h) * 0.5f;
    app::ui::label_sized(toast.message, 13.0f, text_color);
}

namespace {

// The card's size in this frame: one row of the icon at 16 points and the message at 13, at least
// `width` wide. Set before the area begins, so a new card (or a longer message in a reused area)
// is shown whole in its first frame rather than at the size the area had a frame earlier.
ImVec2 toast_card_size(const Toast& toast, const char* icon) {
    const ImVec2 icon_size = app::ui::text_size(icon, 16.0f);
    const ImVec2 text_size = app::ui::text_size(toast.message, 13.0f);
    return ImVec2(std::max(toast.width, icon_size.x + ImGui::GetStyle().ItemSpacing.x + text_size.x),
                  std::max(icon_size.y, text_size.y));
}

}  // namespace

void draw_toasts(const std::vector<Toast>& toasts, ImDrawCallback premultiplied_blend) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float left = viewport->WorkPos.x + 10.0f;
    const float right = viewport->WorkPos.x + viewport->WorkSize.x - 10.0f;
    for (size_t i = 0; i < toasts.size(); ++i) {
        Toast t = toasts[i];
        const ToastLook look = toast_look(t.kind);
        // A card wider than `width` grows to the left, so its end (the reason of an error) stays in the
        // window; one wider than the window shows its message shortened in the middle (the status line
        // has the whole text).
        ImVec2 size = toast_card_size(t, look.icon);
        if (size.x > right - left) {
            const float icon_w = app::ui::text_size(look.icon, 16.0f).x + ImGui::GetStyle().ItemSpacing.x;
            app::ui::FontScope f(13.0f);
            t.message = app::ui::elide_middle(t.message, right - left - icon_w);
            size = toast_card_size(t, look.icon);
        }
        const ImVec2 pos(std::max(left, right - std::max(t.width, size.x)), viewport->WorkPos.y + toast_top(i));
        ImGui::SetNextWindowPos(pos, ImGuiCond_Always);
        ImGui::SetNextWindowSize(size, ImGuiCond_Always);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0, 0));  // the card hugs its row
        const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                                       ImGuiWindowFlags_NoBackground;
        if (ImGui::Begin(strf("toast_{}", i).c_str(), nullptr, flags)) {
            ImGuiWindow* window = ImGui::GetCurrentWindow();
            ImGui::BringWindowToDisplayFront(window);
            // The card is drawn behind the content.
            ImDrawList* dl = ImGui::GetWindowDrawList();
            dl->ChannelsSplit(2);
            dl->ChannelsSetCurrent(1);
            show_toast_card(t, look.icon, IM_COL32(255, 255, 255, 255));
            dl->ChannelsSetCurrent(0);
            // The card colour is a premultiplied-alpha colour whose colour bytes are not scaled: at
            // low alpha it lightens what lies beneath rather than vanishing.
            if (premultiplied_blend) dl->AddCallback(premultiplied_blend, nullptr);
            const ImVec2 min = window->Pos;
            const ImVec2 max(min.x + window->Size.x, min.y + window->Size.y);
            dl->AddRectFilled(min, max, IM_COL32(look.r, look.g, look.b, toast_alpha(t)), 8.0f);
            if (premultiplied_blend) dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
            dl->ChannelsMerge();
        }
        ImGui::End();
        ImGui::PopStyleVar(4);
    }
}

}  // namespace qpx::app
