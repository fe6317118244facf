// The Diagnostics page and the start of a self-test run.
#include <utility>

#include "app/app_state.h"
#include "app/central_panel.h"
#include "app/ui.h"
#include "qpx/strf.h"

namespace qpx::app {

// Runs the self-test on a worker thread and draws the page that starts it and shows its outcome.
// The button leads to start_self_test, which sets diag_running and keeps the receiving end in
// diag_rx. The worker sends one DiagMsg; drain_diag_channel in the frame update moves it into
// diag_results and diag_log and clears the flag, which brings the button back.
void start_self_test(AppState& state) {
    state.diag_results.clear();
    state.diag_log.clear();
    state.diag_running = true;
    auto [tx, rx] = make_channel<DiagMsg>();
    state.diag_rx.emplace(std::move(rx));
    join_worker(state.workers.self_test);  // the previous run has already reported
    Result<std::thread> thread = state.services.threads->spawn([tx = std::move(tx)]() mutable {
        run_self_test(std::move(tx));
    });
    if (!thread) {
        // No message will arrive from a worker that never started, so the flag is cleared here;
        // otherwise the page would show the running label for good.
        state.diag_running = false;
        state.diag_rx.reset();
        state.status = strf(tr(state.language, "无法启动检测线程: {}", "Could not start the diagnostics thread: {}"),
                            thread.error());
        push_toast(state.toasts, state.status, ToastKind::Error);
        return;
    }
    // Assigning to a std::thread that is still joinable calls std::terminate, hence the join of
    // the previous worker above.
    state.workers.self_test = std::move(*thread);
}

void show_diagnostics_page(AppState& state) {
    const ImU32 green = ui::rgb(76, 175, 80);
    ui::heading(tr(state.language, "🔬 功能检测", "🔬 Diagnostics"));
    ui::space(8.0f);
    if (state.diag_running) {
        ui::label("检测中...");
        ui::space(4.0f);
    } else {
        bool run = false;
        {
            ui::FontScope f(16.0f);
            ImGui::PushStyleColor(ImGuiCol_Text, green);
            run = ui::button("▶ 运行全部检测");
            ImGui::PopStyleColor();
        }
        if (run) start_self_test(state);
    }
    ui::space(8.0f);
    // An empty list is skipped because 0 of 0 would count as all passed. With 3 of 4 passed the
    // line is orange and the second line is left out.
    if (!state.diag_results.empty()) {
        size_t passed = 0;
        for (const DiagResult& r : state.diag_results) passed += r.passed ? 1 : 0;
        const size_t total = state.diag_results.size();
        const bool all = passed == total;
        ui::label_sized(strf(tr(state.language, "结果: {}/{} 通过", "Results: {}/{} passed"), passed, total), 14.0f,
                        all ? green : ui::rgb(255, 152, 0));
        if (all) ui::label_sized("✅ 全部通过", 16.0f, green);
        ui::space(8.0f);
    }
    ImGui::BeginChild("diag_scroll", ImVec2(0, ImGui::GetContentRegionAvail().y), false);
    diagnostics_results_ui(state.language, state.diag_results, state.diag_log);
    ImGui::EndChild();
}

}  // namespace qpx::app
