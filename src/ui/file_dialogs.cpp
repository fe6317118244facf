// The file dialog beside the window's loop: asking, taking the answer, and the cover over the page.
#include "ui/file_dialogs.h"

#include <imgui_internal.h>

#include <utility>

namespace qpx::app {

bool ask_dialog(AppState& state, DialogQuestion question, DialogStep then) {
    if (state.dialog || state.closing) return false;
    state.dialog.emplace(PendingDialog{std::move(question), std::move(then)});
    state.dialog->question.answered();  // shows it now; an answer is taken in the next frame
    return true;
}

bool dialog_answered(AppState& state) {
    return state.dialog && state.dialog->question.answered();
}

void take_dialog_answer(AppState& state) {
    if (!state.dialog) return;
    if (state.closing) {
        state.dialog.reset();
        return;
    }
    if (!state.dialog->question.answered()) return;
    PendingDialog answered = std::move(*state.dialog);
    state.dialog.reset();
    if (answered.then) answered.then(state, answered.question.answer());
}

void draw_dialog_cover(const AppState& state) {
    if (!state.dialog) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing;
    if (ImGui::Begin("##dialog_cover", nullptr, flags)) {
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        const ImVec2 end(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y);
        ImGui::GetWindowDrawList()->AddRectFilled(vp->Pos, end, IM_COL32(0, 0, 0, 120));
    }
    ImGui::End();
    ImGui::PopStyleVar(3);
}

}  // namespace qpx::app
