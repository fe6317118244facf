// The self-test. Stand-in until the self-test is built: a run reports no results; the result list
// draws what it is given.
#include "app/self_test.h"

#include "app/app_state.h"
#include "app/ui.h"

namespace qpx::app {

void run_self_test(Sender<DiagMsg> tx) { tx.send(DiagMsg{}); }

void diagnostics_results_ui(uint8_t language, const std::vector<DiagResult>& results,
                            const std::vector<std::string>& log) {
    for (size_t i = 0; i < results.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        ui::label(results[i].passed ? "✅ " + results[i].name : "❌ " + results[i].name);
        ImGui::PopID();
        ui::space(4.0f);
    }
    if (log.empty()) return;
    ui::space(8.0f);
    ImGui::Separator();
    ui::label_sized(tr(language, "检测日志:", "Diagnostics Log:"), 12.0f, ImGui::GetColorU32(ImGuiCol_Text));
    for (const std::string& line : log) ui::label_sized(line, 11.0f, ui::rgb(140, 140, 140));
}

}  // namespace qpx::app
