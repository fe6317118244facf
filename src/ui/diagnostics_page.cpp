// The Diagnostics page and the start of a self-test run.
#include "ui/diagnostics_page.h"

#include <utility>

#include "logic/worker.h"
#include "qpx/strf.h"
#include "ui/app_state.h"
#include "ui/converter_widgets.h"
#include "ui/widgets.h"

namespace qpx::app {

// Shows the self-test's state and starts its runs. A run's worker sends through a channel whose
// receiving end is kept in diag_rx, while the page draws only from diag_results and diag_log.
// diag_running decides between the run button and the running label, so the page offers no second
// start during a run. It is set only once the worker has started, after the results and the
// channel of the previous run are gone.
void start_self_test(AppState& state) {
    DiagnosticsState& page = state.diagnostics;
    page.diag_results.clear();
    page.diag_log.clear();
    page.diag_rx.reset();
    // The previous run has already reported: start_worker's join returns at once.
    Result<Receiver<DiagMsg>> rx = start_worker<DiagMsg>(
        *state.services.threads, state.workers.self_test,
        [devices = SelfTestDevices{.grabber = state.services.screen_grabber}](const Sender<DiagMsg>& tx) {
            // Runs on the worker's thread. The devices are captured by value and results leave
            // only through tx, so the lambda holds no reference to the UI's state.
            run_self_test(devices, tx);
        },
        self_test_crash_message);
    if (!rx) {
        page.diag_running = false;
        show_error(state, strf(tr(state.language, "无法启动检测线程: {}",
                                  "Could not start the diagnostics thread: {}"),
                               rx.error()));
        return;
    }
    page.diag_rx.emplace(std::move(*rx));
    page.diag_running = true;
}

void show_diagnostics_page(AppState& state) {
    const DiagnosticsState& page = state.diagnostics;
    const ImU32 green = ui::rgb(76, 175, 80);
    ui::heading(tr(state.language, "🔬 功能检测", "🔬 Diagnostics"));
    ui::space(8.0f);
    // The enhancement's runtime, or why there is none (the viewer then sharpens only).
    if (state.upscaler) {
        ui::elided_label(state.upscaler->runtime_text(), 0.0f,
                         state.upscaler->has_runtime() ? ui::rgb(160, 160, 160) : ui::rgb(255, 152, 0));
        ui::space(4.0f);
    }
    if (page.diag_running) {
        ui::label("检测中...");
        ui::space(4.0f);
    } else {
        // The click is kept until the button's font and colour are popped, so that start_self_test
        // runs with the normal style.
        bool run = false;
        {
            ui::FontScope f(16.0f);
            ImGui::PushStyleColor(ImGuiCol_Text, green);
            run = ui::button("▶ 运行全部检测");
            ImGui::PopStyleColor();
        }
        // page refers to the same state, so the old results are already gone for the summary and
        // the list below in this frame.
        if (run) start_self_test(state);
    }
    ui::space(8.0f);
    // Without this test an empty list would count as 0 of 0 and show as all passed.
    if (!page.diag_results.empty()) {
        size_t passed = 0;
        for (const DiagResult& r : page.diag_results) passed += r.ok ? 1 : 0;
        const size_t total = page.diag_results.size();
        const bool all = passed == total;
        ui::label_sized(strf(tr(state.language, "结果: {}/{} 通过", "Results: {}/{} passed"), passed, total),
                        14.0f, all ? green : ui::rgb(255, 152, 0));
        if (all) ui::label_sized("✅ 全部通过", 16.0f, green);
        ui::space(8.0f);
    }
    // Takes the height that is left, so the heading and the summary stay in place while the
    // results scroll. EndChild has to follow whatever BeginChild returns.
    ImGui::BeginChild("diag_scroll", ImVec2(0, ImGui::GetContentRegionAvail().y), false);
    diagnostics_results_ui(state.language, page.diag_results, page.diag_log);
    ImGui::EndChild();
}

void diag_result_row_ui(const DiagResult& result) {
    // Taken before the mark moves the cursor: the name, in 14 points, is set on the baseline of
    // the 16-point mark from this y.
    const float row_top = ImGui::GetCursorScreenPos().y;
    if (result.ok) {
        ui::label_sized("✅", 16.0f, ui::rgb(76, 175, 80));
    } else {
        ui::label_sized("❌", 16.0f, ui::rgb(244, 67, 54));
    }
    ImGui::SameLine();
    ui::label_on_baseline(result.name, 14.0f, ui::kStrongText, row_top, 16.0f);
    ui::label_sized(result.detail, 12.0f, ui::rgb(160, 160, 160));
}

void diagnostics_results_ui(uint8_t language, const std::vector<DiagResult>& results,
                            const std::vector<std::string>& log) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // fill and min_width keep their 0, so a row has an outline without a background and is as wide
    // as its content.
    ui::FramedGroup::Look frame;
    frame.padding = ImVec2(6.0f, 6.0f);
    frame.stroke = ImGui::GetColorU32(ImGuiCol_Border);
    frame.stroke_width = style.ChildBorderSize;
    frame.rounding = style.ChildRounding;
    for (size_t i = 0; i < results.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        {
            // Its frame is drawn when this scope closes. Without the inner braces the gap below
            // would fall inside the frame.
            ui::FramedGroup group(frame);
            diag_result_row_ui(results[i]);
        }
        ImGui::PopID();
        ui::space(4.0f);
    }
    // With no log lines the separator and the heading are left out too.
    if (log.empty()) return;
    ui::space(8.0f);
    ImGui::Separator();
    ui::label_weak(tr(language, "检测日志:", "Diagnostics Log:"), 12.0f);
    for (const std::string& line : log) ui::label_sized(line, 11.0f, ui::rgb(140, 140, 140));
}

}  // namespace qpx::app
