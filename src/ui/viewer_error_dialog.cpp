// The Viewer tab's error dialog.
#include "ui/viewer_error_dialog.h"

#include <algorithm>

#include "ui/widgets.h"

namespace qpx::app {
namespace {

// Draws a centred modal-looking box for the pending error, with a border that alternates between
// two reds. The phase is computed from the clock alone; the drawing stores the phase it used, and
// the due check compares against it to tell whether another frame is needed.
constexpr float kMinWidth = 320.0f;
constexpr float kWrapWidth = 560.0f;  // long messages wrap instead of widening the dialog

// The body: the heading row, the message and OK. True when OK was pressed.
bool dialog_body(const std::string& message, ImU32 border) {
    ui::reserve_width(kMinWidth);
    ui::label_sized("⚠️", 20.0f, ImGui::GetColorU32(ImGuiCol_Text));
    ImGui::SameLine();
    ui::label_sized("错误", 16.0f, border);
    ui::space(8.0f);
    {
        ui::FontScope size(14.0f);
        // The wrap position is window-local, so the cursor's offset is added to get a full wrap
        // width of text.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kWrapWidth);
        ui::label(message, ui::rgb(200, 200, 200));
        ImGui::PopTextWrapPos();
    }
    ui::space(12.0f);
    ui::FontScope size(14.0f);
    return ui::button("确定", ImVec2(std::max(80.0f, ui::button_size("确定").x), 30.0f));
}

}  // namespace

// With the 500 ms period, 1730 ms leaves 230 and is bright, while 1800 ms leaves 300 and is dim.
bool error_blink_bright(platform::MonotonicTime now) {
    const auto into = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) %
                      kErrorBlinkPeriod;
    // A time before the clock's epoch gives a negative remainder: it is moved into the period.
    return (into < into.zero() ? into + kErrorBlinkPeriod : into) < kErrorBlinkPeriod / 2;
}

bool error_blink_due(const ViewerState& v, platform::MonotonicTime now) {
    return v.pending_error && error_blink_bright(now) != v.error_blink;
}

void error_dialog_ui(ViewerState& v, platform::MonotonicTime now) {
    if (!v.pending_error) return;
    v.error_blink = error_blink_bright(now);
    const ImU32 border = v.error_blink ? ui::rgb(255, 60, 60) : ui::rgb(180, 40, 40);
    const std::string message = *v.pending_error;

    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // Applied every frame with a centre pivot, because the window resizes itself to its message.
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16.0f, 16.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 3.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ui::rgb(30, 20, 20));
    ImGui::PushStyleColor(ImGuiCol_Border, border);
    bool ok = false;
    if (ImGui::Begin("##viewer_error", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        ok = dialog_body(message, border);
    }
    // ImGui requires End whatever Begin returned; the pop counts below must match the pushes
    // above.
    ImGui::End();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    // Runs once the window is ended and the style stacks are balanced, as it changes the viewer
    // state the dialog was drawn from.
    if (ok) dismiss_error(v);
}

}  // namespace qpx::app
